/*
 * Turns the kernel's monotonic time into whole milliseconds, cutting the rest: 2 s and 1,999,999
 * ns give 2001.
 */
#include "platform/sys/system_clock.h"

#include <time.h>

namespace kx {

SystemClock& SystemClock::Get() {
  static SystemClock clock;
  return clock;
}

std::chrono::milliseconds SystemClock::Now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::milliseconds(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace kx
