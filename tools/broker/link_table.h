#pragma once

// The broker's clients, keyed by the endpoint name their hellos give: both links of each
// client and the outbox of envelopes waiting for its read link. A reopened link replaces the
// old one (which is closed); a client left without any link is dropped, and what waited in
// its outbox is handed back for returning. A client that changes its name therefore gets a new
// entry, and the old one goes once its links have closed. The names dropped are kept with the
// time they went until a link of theirs comes back or TakeDeparted hands them out: a client
// whose links stay away has left.
//
// Threads: every call from any thread (one lock). Links are closed and woken under the lock;
// neither blocks.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/broker/client_link.h"
#include "tools/broker/outbox_item.h"
#include "tools/broker/stream_connection.h"

namespace kxbroker {

struct ClientSummary {
  std::string name;
  bool write_link = false;  // the client's write link is up
  bool read_link = false;   // the client's read link is up
  size_t queued = 0;
  bool held = false;
};

class LinkTable {
 public:
  // Installs `link` in `role` for `name` (making the client when new); closes the link it
  // replaces.
  void Install(const std::string& name, LinkRole role, std::shared_ptr<ClientLink> link);
  // Forgets `link` when it is still `name`'s link in `role`. A client left without links is
  // dropped and its outbox moved to `orphans`.
  void Remove(const std::string& name, LinkRole role, const ClientLink* link,
              std::vector<OutboxItem>& orphans);
  std::shared_ptr<ClientLink> Find(const std::string& name, LinkRole role) const;
  bool Knows(const std::string& name) const;

  // Appends to `name`'s outbox; false (item untouched) for an unknown client. Past the bounds
  // the oldest items move to `overflow`. `on_queued`, when given, runs under the lock once the
  // item is queued and before any writer can take it, so that whatever it records is there
  // before the client can see the item. The client's read link, when it has one, is woken,
  // or handed to the caller in *reader, who then writes the outbox itself or wakes the link.
  bool Enqueue(const std::string& name, OutboxItem& item, std::vector<OutboxItem>& overflow,
               const std::function<void()>& on_queued = nullptr,
               std::shared_ptr<ClientLink>* reader = nullptr);
  // The head of the outbox for the writer of `link`, while `link` is `name`'s read link and
  // the client is not held.
  std::optional<OutboxItem> Pop(const std::string& name, const ClientLink* link);
  // Back to the head of the outbox (a write that failed); dropped when the client is gone.
  void PutBack(const std::string& name, OutboxItem item);
  // Takes every aged item whose time-to-live is below the time it has waited until `now`
  // (items queued after `now` have not waited).
  std::vector<OutboxItem> TakeExpired(SteadyTime now);
  // Takes the names of the clients that lost their last link at `gone_before` or earlier and
  // have had none since.
  std::vector<std::string> TakeDeparted(SteadyTime gone_before);

  // Holds or releases delivery to a client (its envelopes wait and age); false when unknown.
  bool SetHold(const std::string& name, bool hold);
  std::vector<ClientSummary> Clients() const;
  // Wakes every writer (the settings changed).
  void WakeAll();
  // Closes every link of `name` in the given roles; false when unknown.
  bool Close(const std::string& name, bool client_writes, bool client_reads);

 private:
  struct Client {
    std::shared_ptr<ClientLink> links[2];
    std::deque<OutboxItem> outbox;
    size_t outbox_bytes = 0;
    bool held = false;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Client> clients_;
  // Clients without a link, by name: when their last link went.
  std::map<std::string, SteadyTime> departed_;
};

}  // namespace kxbroker
