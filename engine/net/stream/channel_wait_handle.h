#pragma once

// ChannelWaitHandle: the one descriptor a stream channel's reader waits on for the channel's
// whole life. It is an epoll descriptor in which the channel registers the read readiness of
// its current socket, or, while it has none, its connected event; a new connection or a reset
// swaps the registration. A receive thread collects its wait handles once when it starts, so
// handing out the socket's own descriptor would leave it waiting on a closed one, or on an
// unrelated file that reuses the number.
//
// Threads: Watch is called by the channel under its mutexes; Handle() from any thread; poll()
// on the descriptor may run on another thread while the registration changes.

#include "platform/sys/unique_fd.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

class ChannelWaitHandle {
 public:
  ChannelWaitHandle();
  ChannelWaitHandle(const ChannelWaitHandle&) = delete;
  ChannelWaitHandle& operator=(const ChannelWaitHandle&) = delete;

  bool valid() const { return epoll_.valid(); }

  // Registers `fd` for readability in place of the one registered before (none for -1). Call
  // it before the previous descriptor is closed, so that the registration removed is its own.
  bool Watch(int fd);

  // Readable (POLLIN) while the watched descriptor is.
  kx::WaitHandle Handle() const { return kx::WaitHandle::Readiness(epoll_.get(), POLLIN); }

 private:
  kx::UniqueFd epoll_;
  int watched_ = -1;
};

}  // namespace morvelta
