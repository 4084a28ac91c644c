/*
 * Builds one poll() set from the sockets and their cancel descriptors, then turns the result into
 * an index. Nothing is read or accepted, so the caller's next call on the chosen socket does that.
 */
#include "engine/net/socket/wait_any_readable.h"

#include <poll.h>

#include <array>
#include <cerrno>

#include "engine/net/socket/budget_timer.h"

namespace morvelta {

int WaitAnyReadable(std::span<Socket* const> sockets, uint32_t* budget_ms, const kx::Clock& clock) {
  BudgetTimer timer(budget_ms, clock);
  const size_t count = sockets.size();
  if (count == 0 || count > static_cast<size_t>(kMaxWaitAnyReadable)) return kSocketFailed;
  // The sockets first, then their cancel descriptors.
  std::array<pollfd, 2 * kMaxWaitAnyReadable> fds;
  for (size_t i = 0; i < count; ++i) {
    const Socket* socket = sockets[i];
    if (socket == nullptr || socket->GetHandle() < 0 || socket->IsCancelled()) {
      return kSocketFailed;
    }
    int fd = socket->GetHandle();
    for (size_t j = 0; j < i; ++j) {
      // For {A, B, A} the third entry and its cancel slot become -1; poll() leaves their revents
      // at 0, so index 0 answers for A.
      if (sockets[j]->GetHandle() == fd) fd = -1;  // poll() skips the later listing
    }
    fds[i] = pollfd{fd, POLLIN, 0};
    fds[count + i] = pollfd{fd < 0 ? -1 : socket->CancelFd(), POLLIN, 0};
  }
  for (;;) {
    const int ready = ::poll(fds.data(), 2 * count, timer.PollTimeoutMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kSocketFailed;
    }
    if (ready == 0) {
      timer.Expire();
      return kSocketPending;
    }
    // A cancelled socket ends the wait, even when its shutdown made another one readable.
    for (size_t i = 0; i < count; ++i) {
      // IsCancelled() also catches a cancel that arrives after poll() has returned.
      if (fds[count + i].revents != 0 || sockets[i]->IsCancelled()) return kSocketFailed;
    }
    for (size_t i = 0; i < count; ++i) {
      if (fds[i].revents & POLLNVAL) return kSocketFailed;
      // An error or hang-up counts as readable too, so the caller's next call can report it.
      if (fds[i].revents != 0) return static_cast<int>(i);
    }
  }
}

}  // namespace morvelta
