#pragma once

// The sender of a bandwidth test: stream frames of the packet size on the upward control
// connection, as fast as the connection takes them or paced to one packet per interval, for
// the test's duration. Each frame's clock field is the time since the first send; the spread
// of the sends' durations against the first one is the send delay. Pacing sleeps only while
// the average rate is above the target, so a sleep that overran is made up by the next
// packets.
//
// Threads: Run on the sender thread; everything it uses is shared with the runner (held by
// shared_ptr) so that a sender left behind touches nothing freed. The runner stops it by
// closing the socket's handle.

#include <memory>

#include "engine/net/bandwidth/cancel_signal.h"
#include "engine/net/bandwidth/direction_counters.h"
#include "engine/net/bandwidth/packet_plan.h"
#include "engine/net/bandwidth/packet_thread_link.h"
#include "engine/net/socket/socket.h"

namespace morvelta {

class PacketSender {
 public:
  PacketSender(std::shared_ptr<Socket> socket, PacketPlan plan,
               std::shared_ptr<DirectionCounters> counters, std::shared_ptr<PacketThreadLink> link,
               std::shared_ptr<CancelSignal> cancel);

  // Sends until the duration is over, a send fails or comes back short, or the test is
  // cancelled; then clears the counters' running mark.
  void Run();

  // (1000 / interval) x packet bytes per second, truncated; 0 (no pacing) for interval 0.
  static uint64_t TargetRate(uint32_t interval_ms, uint32_t packet_bytes);
  // bytes x 1000 / elapsed, rounded to nearest; an elapsed time of 0 counts as 1 ms.
  static uint64_t AverageRate(uint64_t bytes, uint64_t elapsed_ms);

 private:
  void Loop();

  const std::shared_ptr<Socket> socket_;
  const PacketPlan plan_;
  const std::shared_ptr<DirectionCounters> counters_;
  const std::shared_ptr<PacketThreadLink> link_;
  const std::shared_ptr<CancelSignal> cancel_;
};

}  // namespace morvelta
