#pragma once

// One entry of a WaitAny set: an Event, the readiness of a descriptor (a socket: POLLIN,
// POLLOUT, POLLRDHUP), or an entry that is already signalled.
//
// signalled_now stands for an operation that finished at once (a send that wrote the whole
// buffer): its descriptor may never become ready again, so the wait must report it without
// relying on poll(). A set holding such an entry polls with timeout 0.

#include <poll.h>

#include "platform/sys/event.h"

namespace kx {

struct WaitHandle {
  int fd = -1;  // negative: poll() ignores the entry
  short events = 0;
  bool signalled_now = false;
  Event* event = nullptr;  // set when the entry is an Event; it is consumed when reported

  static WaitHandle Of(Event& e) { return WaitHandle{e.fd(), POLLIN, false, &e}; }
  static WaitHandle Readiness(int fd, short events, bool signalled_now = false) {
    return WaitHandle{fd, events, signalled_now, nullptr};
  }
  static WaitHandle SignalledNow() { return WaitHandle{-1, 0, true, nullptr}; }
};

}  // namespace kx
