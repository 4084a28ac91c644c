/*
 * Waits on a socket and a cancel descriptor together, so that another thread can end a wait before
 * its time budget does.
 */
#include "engine/net/socket/socket_poll.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace morvelta {

PollOutcome PollSocket(int fd, short events, int cancel_fd, BudgetTimer& timer, short* revents) {
  if (revents != nullptr) *revents = 0;
  if (fd < 0) return PollOutcome::kFailed;
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const int timeout_ms = timer.PollTimeoutMs();
    const int ready = ::poll(fds, cancel_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return PollOutcome::kFailed;
    }
    // Tested before the socket, so a cancel wins when both are ready.
    if (fds[1].revents != 0) return PollOutcome::kCancelled;
    if (fds[0].revents & POLLNVAL) return PollOutcome::kFailed;
    if (fds[0].revents != 0) {
      if (revents != nullptr) *revents = fds[0].revents;
      return PollOutcome::kReady;
    }
    if (ready == 0) {
      timer.Expire();
      return PollOutcome::kTimedOut;
    }
  }
}

// True means only that no cancel came: with 100 ms left, a 250 ms pause ends after 100 and still
// returns true, so the caller must check the budget itself.
bool PauseUnlessCancelled(int cancel_fd, uint32_t pause_ms, const BudgetTimer& timer) {
  for (;;) {
    const uint32_t wait_ms = std::min(pause_ms, timer.RemainingMs());
    pollfd fd = {cancel_fd, POLLIN, 0};
    const int ready = ::poll(&fd, cancel_fd >= 0 ? 1 : 0, static_cast<int>(wait_ms));
    if (ready > 0) return false;
    if (ready == 0 || errno != EINTR) return true;
  }
}

}  // namespace morvelta
