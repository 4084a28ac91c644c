// Socket: the blocking helpers that wait within a budget.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/net/socket/socket.h"
#include "engine/net/socket/socket_poll.h"

namespace morvelta {
namespace {

// EINTR belongs here because an interrupted call moved no bytes, so the loops can poll again on
// what is left of the budget.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Alternates PollSocket with a non-blocking send until everything is taken. If 600 of 1000 bytes
// are out when the budget ends, the result is 600; an error or cancel at that point gives -1 and
// the count is lost. Length 0 returns 0 without polling, but still needs an open, uncancelled
// socket.
int Socket::SendAll(const void* buffer, int length, uint32_t* budget_ms,
                    bool /*restore_blocking*/) {
  BudgetTimer timer(budget_ms, clock_);
  if (length < 0 || (length > 0 && buffer == nullptr) || impl_->fd < 0 || IsCancelled()) {
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int sent = 0;
  while (sent < length) {
    switch (PollSocket(impl_->fd, POLLOUT, CancelFd(), timer)) {
      case PollOutcome::kReady:
        break;
      case PollOutcome::kTimedOut:
        return sent;
      case PollOutcome::kCancelled:
      case PollOutcome::kFailed:
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a process-ending SIGPIPE.
    // MSG_DONTWAIT keeps the wait in the poll, where the budget and a cancel apply.
    const ssize_t n = ::send(impl_->fd, bytes + sent, static_cast<size_t>(length - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (WouldBlock(errno)) continue;
      impl_->write.last_error = errno;
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

int Socket::ReceiveExact(void* buffer, int length, uint32_t* budget_ms) {
  BudgetTimer timer(budget_ms, clock_);
  if (length < 0 || (length > 0 && buffer == nullptr) || impl_->fd < 0 || IsCancelled()) {
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  int received = 0;
  while (received < length) {
    switch (PollSocket(impl_->fd, POLLIN, CancelFd(), timer)) {
      case PollOutcome::kReady:
        break;
      case PollOutcome::kTimedOut:
        return received;
      case PollOutcome::kCancelled:
      case PollOutcome::kFailed:
        return -1;
    }
    const ssize_t n =
        ::recv(impl_->fd, bytes + received, static_cast<size_t>(length - received), MSG_DONTWAIT);
    // No errno comes with a close, so last_error keeps its earlier value.
    if (n == 0) return -1;  // the peer closed
    if (n < 0) {
      if (WouldBlock(errno)) continue;
      impl_->read.last_error = errno;
      return -1;
    }
    received += static_cast<int>(n);
  }
  return received;
}

// A hang-up or socket error also counts as ready, so 1 means that the next receive will not block,
// not that data has arrived.
int Socket::WaitReadable(uint32_t* budget_ms) {
  BudgetTimer timer(budget_ms, clock_);
  if (impl_->fd < 0 || IsCancelled()) return -1;
  switch (PollSocket(impl_->fd, POLLIN, CancelFd(), timer)) {
    case PollOutcome::kReady:
      return 1;
    case PollOutcome::kTimedOut:
      return 0;
    case PollOutcome::kCancelled:
    case PollOutcome::kFailed:
      break;
  }
  return -1;
}

// Leaves last_error alone and does not look at the cancel flag. A rejected argument returns -1
// without setting errno.
int Socket::SendRaw(const void* buffer, int length) {
  if (length < 0 || (length > 0 && buffer == nullptr)) return -1;
  return static_cast<int>(
      ::send(impl_->fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

int Socket::ReceiveRaw(void* buffer, int length) {
  if (length < 0 || (length > 0 && buffer == nullptr)) return -1;
  return static_cast<int>(::recv(impl_->fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT));
}

}  // namespace morvelta
