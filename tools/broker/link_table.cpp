/*
 * Tracks each client's two links and the queue of envelopes for its read link. Enqueue adds at the
 * tail and wakes the reader, whose writer takes from the head with Pop and returns a failed write
 * with PutBack; TakeExpired and the bounds in Enqueue remove items from the queue too. Each of
 * these must move `outbox_bytes` together with the deque. When Remove takes a client's last link,
 * the client turns into a timed entry in `departed_`, which Install cancels and TakeDeparted
 * collects.
 */
#include "tools/broker/link_table.h"

#include <algorithm>
#include <chrono>

#include "engine/net/transport/envelope_format.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

int Slot(LinkRole role) { return static_cast<int>(role); }

}  // namespace

void LinkTable::Install(const std::string& name, LinkRole role, std::shared_ptr<ClientLink> link) {
  std::lock_guard lock(mutex_);
  // A returning client must not be reported by TakeDeparted any more.
  departed_.erase(name);
  Client& client = clients_[name];
  std::shared_ptr<ClientLink>& slot = client.links[Slot(role)];
  // The old link's own Remove may come later; it then finds another pointer in the slot and
  // changes nothing.
  if (slot) slot->Close();
  slot = std::move(link);
  // Envelopes queued while there was no read link woke nobody, so the new link has to be told of
  // them.
  if (role == LinkRole::kClientReads && !client.outbox.empty()) slot->Wake();
}

void LinkTable::Remove(const std::string& name, LinkRole role, const ClientLink* link,
                       std::vector<OutboxItem>& orphans) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  // Only the link that still holds the slot may clear it; a replaced one must not take its
  // successor down.
  if (it == clients_.end() || it->second.links[Slot(role)].get() != link) return;
  it->second.links[Slot(role)].reset();
  // One remaining link in either role keeps the client and its outbox.
  if (it->second.links[0] || it->second.links[1]) return;
  for (OutboxItem& item : it->second.outbox) orphans.push_back(std::move(item));
  clients_.erase(it);
  // Bounded like the clients themselves: the oldest departure goes first.
  if (departed_.size() >= kMaxDepartedClients) {
    // The map is ordered by name, so the oldest departure has to be searched for by its time.
    departed_.erase(
        std::min_element(departed_.begin(), departed_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  departed_[name] = std::chrono::steady_clock::now();
}

std::vector<std::string> LinkTable::TakeDeparted(SteadyTime gone_before) {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  for (auto it = departed_.begin(); it != departed_.end();) {
    if (it->second <= gone_before) {
      names.push_back(it->first);
      it = departed_.erase(it);
    } else {
      ++it;
    }
  }
  return names;
}

// Null both for an unknown client and for one without a link in this role. The shared pointer
// keeps the link alive for the caller even if the table drops it meanwhile.
std::shared_ptr<ClientLink> LinkTable::Find(const std::string& name, LinkRole role) const {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  return it == clients_.end() ? nullptr : it->second.links[Slot(role)];
}

bool LinkTable::Knows(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return clients_.count(name) != 0;
}

bool LinkTable::Enqueue(const std::string& name, OutboxItem& item,
                        std::vector<OutboxItem>& overflow, const std::function<void()>& on_queued,
                        std::shared_ptr<ClientLink>* reader) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  if (it == clients_.end()) return false;
  Client& client = it->second;
  // The size is added before the item is moved from, since it can't be relied on afterwards.
  client.outbox_bytes += item.bytes.size();
  client.outbox.push_back(std::move(item));
  // The newest item is always kept, even when it alone exceeds the byte bound: such an envelope
  // pushes out everything ahead of it and stays as the only one.
  while (client.outbox.size() > 1 &&
         (client.outbox.size() > kMaxOutboxEnvelopes || client.outbox_bytes > kMaxOutboxBytes)) {
    client.outbox_bytes -= client.outbox.front().bytes.size();
    overflow.push_back(std::move(client.outbox.front()));
    client.outbox.pop_front();
  }
  // Runs with the table's lock held, so the callback must not call back into this table.
  if (on_queued) on_queued();
  const std::shared_ptr<ClientLink>& link = client.links[Slot(LinkRole::kClientReads)];
  // With `reader` given nothing is woken here, and the pointer handed over is null when the client
  // has no read link.
  if (reader != nullptr) {
    *reader = link;
  } else if (link) {
    link->Wake();
  }
  return true;
}

std::optional<OutboxItem> LinkTable::Pop(const std::string& name, const ClientLink* link) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  if (it == clients_.end()) return std::nullopt;
  Client& client = it->second;
  // Checking the link under the lock stops the writer of a replaced link from taking envelopes
  // meant for its successor.
  if (client.held || client.outbox.empty() ||
      client.links[Slot(LinkRole::kClientReads)].get() != link) {
    return std::nullopt;
  }
  OutboxItem item = std::move(client.outbox.front());
  client.outbox.pop_front();
  client.outbox_bytes -= item.bytes.size();
  return item;
}

void LinkTable::PutBack(const std::string& name, OutboxItem item) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  if (it == clients_.end()) return;
  // Restores what Pop subtracted. No bound is applied here, so the outbox may stand above its
  // limits until the next Enqueue trims it.
  it->second.outbox_bytes += item.bytes.size();
  it->second.outbox.push_front(std::move(item));
}

// Scans every outbox in full, because items carry different times to live and a later one may
// expire before the head. Held clients are included.
std::vector<OutboxItem> LinkTable::TakeExpired(SteadyTime now) {
  std::vector<OutboxItem> expired;
  std::lock_guard lock(mutex_);
  for (auto& [name, client] : clients_) {
    for (auto it = client.outbox.begin(); it != client.outbox.end();) {
      // `now` was read before the lock: what was queued since has not waited at all (a
      // negative wait must not turn into a huge unsigned one).
      const int64_t waited = std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(now - it->queued_at).count());
      // The comparison is strict: with a time to live of 500 ms an item stays at 500 ms waited and
      // goes at 501. Raw items do not expire here.
      if (!it->raw && morvelta::EnvelopeTimeToLive(it->bytes) < static_cast<uint64_t>(waited)) {
        client.outbox_bytes -= it->bytes.size();
        expired.push_back(std::move(*it));
        it = client.outbox.erase(it);
      } else {
        ++it;
      }
    }
  }
  return expired;
}

bool LinkTable::SetHold(const std::string& name, bool hold) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  if (it == clients_.end()) return false;
  it->second.held = hold;
  // Woken in both cases; after a release the writer can Pop what piled up during the hold.
  if (it->second.links[Slot(LinkRole::kClientReads)]) {
    it->second.links[Slot(LinkRole::kClientReads)]->Wake();
  }
  return true;
}

std::vector<ClientSummary> LinkTable::Clients() const {
  std::lock_guard lock(mutex_);
  std::vector<ClientSummary> out;
  for (const auto& [name, client] : clients_) {
    out.push_back({name, client.links[Slot(LinkRole::kClientWrites)] != nullptr,
                   client.links[Slot(LinkRole::kClientReads)] != nullptr, client.outbox.size(),
                   client.held});
  }
  return out;
}

void LinkTable::WakeAll() {
  std::lock_guard lock(mutex_);
  for (auto& [name, client] : clients_) {
    if (client.links[Slot(LinkRole::kClientReads)]) {
      client.links[Slot(LinkRole::kClientReads)]->Wake();
    }
  }
}

// Only closes the links; the slots stay filled until Remove is called for them. True means the
// client is known, even if it had no link in the chosen roles.
bool LinkTable::Close(const std::string& name, bool client_writes, bool client_reads) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(name);
  if (it == clients_.end()) return false;
  if (client_writes && it->second.links[Slot(LinkRole::kClientWrites)]) {
    it->second.links[Slot(LinkRole::kClientWrites)]->Close();
  }
  if (client_reads && it->second.links[Slot(LinkRole::kClientReads)]) {
    it->second.links[Slot(LinkRole::kClientReads)]->Close();
  }
  return true;
}

}  // namespace kxbroker
