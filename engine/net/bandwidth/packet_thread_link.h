#pragma once

// What a packet thread may use of its caller's world: the listener's delay calls and the
// clock. The runner cuts the link when it stops waiting for the thread, so a thread left
// behind never calls into a listener or a clock that may be gone; it then reads no time and
// ends its loop.
//
// Thread-safe: the packet thread calls, the runner closes.

#include <cstdint>
#include <mutex>

#include "engine/net/bandwidth/bandwidth_test_listener.h"
#include "platform/sys/clock.h"

namespace morvelta {

class PacketThreadLink {
 public:
  // `listener` may be null.
  PacketThreadLink(BandwidthTestListener* listener, const kx::Clock& clock)
      : listener_(listener), clock_(&clock) {}

  // The clock's tick; false once the link is cut.
  bool NowMs(uint32_t& out);
  void SendDelay(uint32_t elapsed_ms, int32_t delay_ms);
  void ReceiveDelay(uint32_t elapsed_ms, int32_t delay_ms);

  // Waits for a call in progress; none starts afterwards.
  void Cut();

 private:
  std::mutex mutex_;
  BandwidthTestListener* listener_;
  const kx::Clock* clock_;
};

}  // namespace morvelta
