#pragma once

// The receiver of a bandwidth test: reads the server's stream frames on the downward control
// connection for at most duration x 4 s. Its buffer is made once (8 + packet size); a frame
// announcing any other length ends receiving, so nothing from the wire sizes an allocation.
// The time of every read, its wait for data included, counts: the receive rate is a
// wall-clock rate. The first frame fixes a baseline 10 ms before its arrival; every later
// frame's delay is its arrival against the baseline and its own clock field.
//
// Threads: Run on the receiver thread; everything it uses is shared with the runner (held by
// shared_ptr). The runner stops it by closing the socket's handle.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/net/bandwidth/cancel_signal.h"
#include "engine/net/bandwidth/direction_counters.h"
#include "engine/net/bandwidth/packet_plan.h"
#include "engine/net/bandwidth/packet_thread_link.h"
#include "engine/net/socket/socket.h"

namespace morvelta {

class PacketReceiver {
 public:
  PacketReceiver(std::shared_ptr<Socket> socket, PacketPlan plan,
                 std::shared_ptr<DirectionCounters> counters,
                 std::shared_ptr<PacketThreadLink> link, std::shared_ptr<CancelSignal> cancel);

  // Receives until the budget is used, the server closes, a read fails, a frame has the
  // wrong length or the test is cancelled; then clears the counters' running mark.
  void Run();

 private:
  void Loop();
  // Fills `into` with reads that each wait within what remains of the budget; false when the
  // budget ends, the connection closes or fails, or the link is cut.
  bool ReadExact(std::span<uint8_t> into);

  const std::shared_ptr<Socket> socket_;
  const PacketPlan plan_;
  const std::shared_ptr<DirectionCounters> counters_;
  const std::shared_ptr<PacketThreadLink> link_;
  const std::shared_ptr<CancelSignal> cancel_;

  uint64_t budget_ms_ = 0;
  uint64_t elapsed_ms_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace morvelta
