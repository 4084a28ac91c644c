#pragma once

// A listening TCP socket on 127.0.0.1 whose accept wait another thread can end.
//
// Threads: Open and the destructor on the owning thread; Accept on one accepting thread;
// Wake from any thread.

#include <cstdint>
#include <string>

#include "platform/sys/unique_fd.h"

namespace kxbroker {

class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Binds 127.0.0.1:port (0: the system chooses) and listens. False with `error` set.
  bool Open(uint16_t port, std::string& error);
  // The port it listens on.
  uint16_t port() const { return port_; }

  // The next connection, or an invalid descriptor once Wake() was called (or on an error
  // the listener cannot go on from).
  kx::UniqueFd Accept();
  // Ends the current and every later Accept(). Thread-safe.
  void Wake();

 private:
  kx::UniqueFd fd_;
  kx::UniqueFd wake_;
  uint16_t port_ = 0;
};

}  // namespace kxbroker
