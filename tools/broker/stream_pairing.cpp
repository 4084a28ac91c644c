/*
 * Keeps the installed stream links by conference and decides which receive links get each frame.
 * Install puts a link in, Forward queues a sender's frame for the receivers FeedsLocked allows,
 * and Remove takes the link out. Closing a link only shuts it down: it stays in the table until
 * Remove or a replacement erases it, so code that must not count closed links tests IsShutdown.
 * Group names and pause rules share the table's lock, which is taken before a link's own.
 */
#include "tools/broker/stream_pairing.h"

#include <algorithm>

namespace kxbroker {
namespace {

// Group stream names (as many as the conference service's rooms may hand out) and pause
// rules a control connection may set.
constexpr size_t kMaxGroupStreams = 16384;
constexpr size_t kMaxPauseRules = 256;

}  // namespace

StreamPairing::StreamPairing(BrokerReport& report, size_t queue_limit_bytes)
    : report_(report), queue_limit_bytes_(queue_limit_bytes) {}

void StreamPairing::Install(const std::shared_ptr<StreamLink>& link) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = links_.equal_range(link->hello().conference);
  for (auto it = first; it != last; ++it) {
    if (it->second->SameIdentity(*link)) {
      if (!it->second->connection().IsShutdown()) report_.Count(kCounterStreamReplaced);
      it->second->Close();
      links_.erase(it);
      // `it` is invalid after the erase. One match is enough, since each Install leaves at most
      // one link of an identity.
      break;
    }
  }
  if (IsGroupReceiverLocked(*link)) {
    // Looked up again, as the erase above may have removed the first entry of the old range. The
    // replaced link no longer counts, so a client that dials again keeps its place in a full
    // stream.
    const auto [from, to] = links_.equal_range(link->hello().conference);
    const auto same_stream = std::count_if(from, to, [&](const auto& entry) {
      const StreamLink& other = *entry.second;
      return !other.sends() && other.hello().own_user == link->hello().own_user &&
             !other.connection().IsShutdown();
    });
    // With 64 open receivers the 65th is closed and never enters the table; a later Remove for it
    // finds nothing.
    if (static_cast<size_t>(same_stream) >= kMaxReceiversPerGroupStream) {
      report_.Count(kCounterStreamGroupFull);
      link->Close();
      return;
    }
  }
  if (link->sends() && PausedByRulesLocked(*link)) link->SetPaused(true);
  links_.emplace(link->hello().conference, link);
}

void StreamPairing::Remove(const StreamLink* link) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = links_.equal_range(link->hello().conference);
  for (auto it = first; it != last; ++it) {
    // Compared by address, not identity: the late Remove of a replaced link must leave its
    // successor in place.
    if (it->second.get() == link) {
      links_.erase(it);
      return;
    }
  }
}

// Asked afresh at each use, so declaring a name turns receivers already installed under it into
// group receivers at once.
bool StreamPairing::IsGroupReceiverLocked(const StreamLink& link) const {
  return !link.sends() &&
         group_streams_.count({link.hello().conference, link.hello().own_user}) != 0;
}

// Both links must be of one conference, which callers ensure through equal_range. A group receiver
// with other user "ann" takes only frames of senders whose own user is "ann"; an ordinary receiver
// with own user "ann" takes those of all senders but "ann".
bool StreamPairing::FeedsLocked(const StreamLink& from, const StreamLink& to) const {
  // A closed receiver only waits for its thread to forget it.
  if (to.sends() || to.connection().IsShutdown()) return false;
  if (IsGroupReceiverLocked(to)) return from.hello().own_user == to.hello().other_user;
  return from.hello().own_user != to.hello().own_user;
}

size_t StreamPairing::Forward(const StreamLink& from, const StreamFrame& frame) {
  std::lock_guard lock(mutex_);
  size_t taken = 0;
  const auto [first, last] = links_.equal_range(from.hello().conference);
  for (auto it = first; it != last; ++it) {
    StreamLink& to = *it->second;
    if (!FeedsLocked(from, to)) continue;
    if (to.Enqueue(frame, queue_limit_bytes_)) {
      ++taken;
    } else if (!to.connection().IsShutdown()) {
      // Closed but not erased, so the loop's iterators stay valid; FeedsLocked passes over it for
      // later frames.
      to.Close();
      report_.Count(kCounterStreamOverflows);
    }
  }
  return taken;
}

bool StreamPairing::AddGroupStream(const std::string& conference, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (group_streams_.size() >= kMaxGroupStreams) return false;
  group_streams_.emplace(conference, name);
  return true;
}

void StreamPairing::RemoveGroupStream(const std::string& conference, const std::string& name) {
  std::lock_guard lock(mutex_);
  // An undeclared name stops here; otherwise ordinary receivers with that own user would be
  // closed.
  if (group_streams_.erase({conference, name}) == 0) return;
  const auto [first, last] = links_.equal_range(conference);
  for (auto it = first; it != last; ++it) {
    if (!it->second->sends() && it->second->hello().own_user == name) it->second->Close();
  }
}

bool StreamPairing::PausedByRulesLocked(const StreamLink& link) const {
  return std::any_of(pause_rules_.begin(), pause_rules_.end(), [&](const StreamFilter& rule) {
    return rule.Matches(link.id(), link.hello());
  });
}

bool StreamPairing::Pause(const StreamFilter& filter) {
  std::lock_guard lock(mutex_);
  if (pause_rules_.size() >= kMaxPauseRules) return false;
  pause_rules_.push_back(filter);
  for (const auto& [conference, link] : links_) {
    if (link->sends() && filter.Matches(link->id(), link->hello())) link->SetPaused(true);
  }
  return true;
}

void StreamPairing::Resume(const StreamFilter* filter) {
  std::lock_guard lock(mutex_);
  if (filter == nullptr) {
    pause_rules_.clear();
  } else {
    std::erase(pause_rules_, *filter);
  }
  for (const auto& [conference, link] : links_) {
    // With rules kind=0 and own=ann, lifting own=ann leaves ann's sender paused by kind=0.
    if (link->paused() && !PausedByRulesLocked(*link)) link->SetPaused(false);
  }
}

size_t StreamPairing::Drop(const StreamFilter& filter) {
  std::lock_guard lock(mutex_);
  size_t dropped = 0;
  for (const auto& [conference, link] : links_) {
    // Closed ones leave the table once their threads have ended.
    if (link->connection().IsShutdown() || !filter.Matches(link->id(), link->hello())) continue;
    link->Close();
    ++dropped;
  }
  return dropped;
}

std::vector<StreamSummary> StreamPairing::Streams() const {
  std::lock_guard lock(mutex_);
  std::vector<StreamSummary> out;
  for (const auto& [conference, link] : links_) {
    size_t peers = 0;
    const auto [first, last] = links_.equal_range(conference);
    for (auto it = first; it != last; ++it) {
      const StreamLink& other = *it->second;
      // For a receiver the question is turned round. FeedsLocked does not check that its first
      // link is a sender, so that is tested here.
      if (&other != link.get() && (link->sends() ? FeedsLocked(*link, other)
                                                 : other.sends() && FeedsLocked(other, *link))) {
        ++peers;
      }
    }
    out.push_back({link->id(), link->hello(), IsGroupReceiverLocked(*link), link->paused(),
                   link->Counts(), peers});
  }
  std::sort(out.begin(), out.end(),
            [](const StreamSummary& a, const StreamSummary& b) { return a.id < b.id; });
  return out;
}

}  // namespace kxbroker
