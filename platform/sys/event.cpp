#include "platform/sys/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/wait_any.h"
#include "platform/sys/wait_handle.h"

namespace kx {

Event::Event(Mode mode, bool initially_set)
    : fd_(::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), mode_(mode) {}

void Event::Set() {
  if (!fd_) return;
  const uint64_t one = 1;
  // EAGAIN means the counter is at its maximum, which is still "signalled".
  while (::write(fd_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void Event::Reset() {
  if (!fd_) return;
  // One read drains the whole counter; EAGAIN means it was not set.
  uint64_t count = 0;
  while (::read(fd_.get(), &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

bool Event::Wait(uint32_t timeout_ms) {
  const WaitHandle handle = WaitHandle::Of(*this);
  return WaitAny(std::span<const WaitHandle>(&handle, 1), nullptr, timeout_ms) == 0;
}

bool Event::IsSet() const {
  if (!fd_) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::TryConsume() {
  if (!fd_) return false;
  if (manual_reset()) return true;
  uint64_t count = 0;
  for (;;) {
    if (::read(fd_.get(), &count, sizeof(count)) == sizeof(count)) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace kx
