#pragma once

// ConnectCancel: ends NetConnect calls from another thread. While an attempt waits on a socket
// (the connect, a retry pause, a proxy's answer) the socket is watched, and Cancel closes the
// handle of every watched socket (CloseSocketHandle), which ends those waits at once; the
// search then ends before its next attempt. A cancel is final.
//
// Thread-safe. The stopping side and the connecting thread share the object (connect threads
// hold it by shared_ptr, so a stop never waits for one).

#include <atomic>
#include <mutex>
#include <vector>

#include "engine/net/socket/socket.h"

namespace morvelta {

class ConnectCancel {
 public:
  ConnectCancel() = default;
  ConnectCancel(const ConnectCancel&) = delete;
  ConnectCancel& operator=(const ConnectCancel&) = delete;

  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // While a Watch lives, a Cancel breaks every wait on its socket (at once when the cancel came
  // already). A null cancel watches nothing. The socket must outlive the Watch.
  class Watch {
   public:
    Watch(ConnectCancel* cancel, Socket& socket);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    ConnectCancel* const cancel_;
    Socket& socket_;
  };

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::vector<Socket*> watched_;
};

}  // namespace morvelta
