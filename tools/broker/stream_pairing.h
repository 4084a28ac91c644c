#pragma once

// Which receive connections a send connection's frames go to. Connections pair within one
// conference (the hello's conference text, exactly):
//   - a receive connection whose own user is a group stream name of that conference (declared
//     by the control connection until the broker has conference services) is a group
//     receiver: it is fed by the send connections whose own user is its other user, the
//     participant;
//   - any other receive connection belongs to the party its own user names, and is fed by the
//     send connections of every other party: those whose own user differs from its own.
// The other-user field is not used for ordinary receivers: a client leaves it empty until the
// broker has told it who the other party is. The own-user rule covers one-to-one calls and
// joined conferences (each party sends once and receives the others) as well as conferences
// whose creator only sends (every receiver of another user gets its frames).
//
// A group stream fans out to at most kMaxReceiversPerGroupStream receivers at once; one more is
// closed as it comes. Taking a group stream name back closes its receivers: the participant
// left, and nothing feeds them any more.
//
// A connection whose hello has the same identity (kind, conference, users, endpoint) as an
// installed one replaces it: the client dialled again, and the old connection is closed.
//
// Threads: every call from any thread (one lock; links are closed and woken under it, which
// never blocks).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/broker/broker_report.h"
#include "tools/broker/stream_filter.h"
#include "tools/broker/stream_link.h"

namespace kxbroker {

inline constexpr size_t kMaxReceiversPerGroupStream = 64;
// A group receiver closed because its stream had as many as it may.
inline constexpr char kCounterStreamGroupFull[] = "stream-group-full";

struct StreamSummary {
  uint64_t id = 0;
  morvelta::StreamHello hello;
  bool group = false;  // a group receiver
  bool paused = false;
  StreamLinkCounts counts;
  // The connections it is paired with now: the receivers a sender feeds, the senders that
  // feed a receiver.
  size_t peers = 0;
};

class StreamPairing {
 public:
  StreamPairing(BrokerReport& report, size_t queue_limit_bytes);

  uint64_t NextId() { return next_id_.fetch_add(1); }

  // Installs `link` (paused when a pause rule matches it); closes the link it replaces. A group
  // receiver past its stream's bound is closed instead.
  void Install(const std::shared_ptr<StreamLink>& link);
  // Forgets `link` when it is still installed.
  void Remove(const StreamLink* link);

  // Queues a whole frame read on the send link `from` for every receive link it feeds. A
  // receiver whose queue is full is disconnected. The number of receivers that took it.
  size_t Forward(const StreamLink& from, const StreamFrame& frame);

  // Declares `name` a group stream name of `conference`; false past the bound.
  bool AddGroupStream(const std::string& conference, const std::string& name);
  // Takes the name back and closes the receivers of that stream.
  void RemoveGroupStream(const std::string& conference, const std::string& name);

  // Pauses the send links the filter matches, now and those installed later; false past the
  // bound of rules.
  bool Pause(const StreamFilter& filter);
  // Lifts the rules equal to `filter` (all rules when null) and resumes the send links that no
  // rule matches any more.
  void Resume(const StreamFilter* filter);
  // Closes the links the filter matches; how many.
  size_t Drop(const StreamFilter& filter);

  std::vector<StreamSummary> Streams() const;

 private:
  bool IsGroupReceiverLocked(const StreamLink& link) const;
  bool FeedsLocked(const StreamLink& from, const StreamLink& to) const;
  bool PausedByRulesLocked(const StreamLink& link) const;

  BrokerReport& report_;
  const size_t queue_limit_bytes_;
  std::atomic<uint64_t> next_id_{1};

  mutable std::mutex mutex_;
  // Installed links by conference.
  std::multimap<std::string, std::shared_ptr<StreamLink>> links_;
  // (conference, stream name).
  std::set<std::pair<std::string, std::string>> group_streams_;
  std::vector<StreamFilter> pause_rules_;
};

}  // namespace kxbroker
