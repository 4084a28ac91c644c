#pragma once

// The runner of one bandwidth test, by mode: the control connections, the packet threads, the
// sampler that reports the record every 250 ms while packets flow, and the end. The runner is
// the only writer of the caller's result record: the packet threads count into their own
// atomics, which the runner copies into the record before each sample and at the end.
//
// Threads: Run on the test's runner thread. The packet threads it starts share only what they
// hold by shared_ptr; after closing their sockets it waits for them for the configured time
// and then cuts them off from the listener and the clock.

#include <memory>

#include "engine/core/thread/thread_group.h"
#include "engine/net/bandwidth/bandwidth_run_context.h"
#include "engine/net/bandwidth/direction_counters.h"
#include "engine/net/bandwidth/packet_thread_link.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class BandwidthRunner {
 public:
  explicit BandwidthRunner(std::unique_ptr<BandwidthRunContext> context);

  // The answer: kBwtAnswer* (0 finished, 1 bad mode, 4..7 as the control connections, the
  // packet threads, the listener or a cancel decided).
  int Run();

 private:
  // The packet threads of one phase and what they are stopped with.
  struct Phase {
    ThreadGroup threads;
    std::shared_ptr<TcpSocket> up_socket;
    std::shared_ptr<TcpSocket> down_socket;
    std::vector<std::shared_ptr<PacketThreadLink>> links;
  };

  int RunOneWay(int direction);
  int RunBoth();
  // Starts the direction's packet thread on `socket`; false when no thread could be made.
  bool StartPacketThread(int direction, const std::shared_ptr<TcpSocket>& socket, Phase& phase);
  // Closes the phase's sockets, waits for its threads and cuts those left behind, then
  // copies the final counts into the record.
  void EndPhase(Phase& phase);
  // Event 12 for `direction`: 6, or 7 when the listener refuses.
  int ThreadFailed(int direction);
  // Samples until both marks are clear or duration x 1.4 s has passed: 0, or 7.
  int Sample();
  // Copies the counters into the caller's record.
  void Publish();

  const std::unique_ptr<BandwidthRunContext> context_;
  const std::shared_ptr<DirectionCounters> up_;
  const std::shared_ptr<DirectionCounters> down_;
};

}  // namespace morvelta
