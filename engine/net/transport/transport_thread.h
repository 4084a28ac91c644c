#pragma once

// TransportThread: the one thread that owns every peer, queue, link and service binding. Each
// turn it arms the links, waits once on the stop event, the command event, every link entry
// and its message queue (kx::WaitAny), serves only the entry reported (readiness is
// level-triggered: what is still ready comes back next turn), then advances its clock and runs
// the one-second pass when a second has gone by.
//
// Routing: an envelope a local service posts goes to the destination's peer, else to the
// default route's peer, else to a new peer for the destination; without one it comes back to
// its sender. A peer that only opened links to us is not the destination's peer while the
// default route can take the envelope. What arrives from the wire is only ever delivered here:
// this engine relays nothing for others, and an endpoint that is no broker reaches only the
// services open to peers (see RouteReceived).
//
// Threads: constructed and stopped by Transport under the command lock; everything else runs
// on the thread itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/thread/worker_thread.h"
#include "engine/net/transport/broker_link_watch.h"
#include "engine/net/transport/peer_host.h"
#include "engine/net/transport/service_table.h"
#include "engine/net/transport/transport_command.h"
#include "engine/net/transport/transport_peer.h"
#include "engine/net/transport/wait_table.h"
#include "platform/sys/clock.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

class Transport;

struct TransportRun {
  std::string own_name;
  uint64_t generation = 0;
  const kx::Clock* clock = nullptr;
  uint32_t connect_budget_ms = 0;
};

class TransportThread final : public WorkerThread, private PeerHost {
 public:
  TransportThread(Transport& owner, TransportRun run);
  ~TransportThread() override;

 protected:
  uint32_t Run(void* param) override;

 private:
  // --- The loop (transport_thread.cpp) ---
  void BuildWaitTable();
  void Serve(int index, kx::ThreadQueue* queue);
  void ServeCommand();
  void DrainQueue(kx::ThreadQueue& queue);
  void ClockStep();
  void OnePass(uint32_t elapsed_ms);
  void Install(TransportCommand& command);

  // --- Peers and routing (transport_routing.cpp) ---
  TransportPeer* FindPeer(std::string_view name) const;
  // A peer only for a name with stored connect entries; the least recently active one makes
  // room when kMaxPeers exist. `dialed`: this engine chose to reach it (see TransportPeer).
  TransportPeer* CreatePeer(std::string_view name, bool dialed);
  // The default route's peer, made when needed; null without a default route.
  TransportPeer* DefaultRoutePeer();
  void DeletePeer(TransportPeer* peer);
  void DeleteAllPeers();
  void RoutePosted(TransportEnvelope envelope);
  // `accepted_link`: it came over a link the sending peer opened to us (the service is told).
  void DeliverLocally(TransportEnvelope envelope, bool accepted_link = false);
  void ServeControl(const TransportEnvelope& envelope);

  // --- PeerHost ---
  uint32_t Now() const override { return now_ms_; }
  std::string_view OwnName() const override { return run_.own_name; }
  void RouteReceived(TransportPeer& from, TransportEnvelope envelope) override;
  void ReturnEnvelope(std::vector<uint8_t> envelope) override;
  bool StartConnect(const TransportPeer& peer, uint8_t direction) override;
  void OnLinkDown(const TransportPeer& peer) override;

  // A broker peer's links changed (one went down or was made): the watch takes note, and the
  // watcher hears what follows from it.
  void WatchBrokerLinks(const TransportPeer& peer);
  void Tell(const BrokerLinkWatch::Report& report);

  Transport& owner_;
  const TransportRun run_;
  std::vector<std::unique_ptr<TransportPeer>> peers_;
  ServiceTable services_;
  WaitTable table_;
  bool loop_ = true;

  // The thread's clock: `now_ms_` advances by the tick difference after every wake-up.
  uint32_t now_ms_ = 0;
  uint32_t previous_tick_ms_ = 0;
  uint32_t last_pass_ms_ = 0;
  uint32_t remaining_ms_ = 0;

  // The endpoint that last asked for the transport log.
  std::string log_requester_;
  BrokerLinkWatch broker_links_;
};

}  // namespace morvelta
