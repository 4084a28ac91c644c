#pragma once

// One endpoint of a NetPing: connect, send the hello, receive any handshake back, all within
// the probe's own copy of the budget. A probe copies what it needs from the caller's Endpoint
// and is held by shared_ptr from its thread, so a probe left behind after NetPing gave up on
// it touches nothing that was freed.
//
// Threads: Run on the probe's thread; Cancel and reached from the pinging thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class PingProbe {
 public:
  PingProbe(std::shared_ptr<const std::vector<uint8_t>> hello, std::string host, uint16_t port,
            uint32_t budget_ms);
  PingProbe(const PingProbe&) = delete;
  PingProbe& operator=(const PingProbe&) = delete;

  void Run();
  // Ends a probe still connecting or waiting.
  void Cancel() { CloseSocketHandle(socket_); }
  bool reached() const { return reached_.load(std::memory_order_acquire); }

 private:
  const std::shared_ptr<const std::vector<uint8_t>> hello_;
  const std::string host_;
  const uint16_t port_;
  const uint32_t budget_ms_;
  TcpSocket socket_;
  std::atomic<bool> reached_{false};
};

}  // namespace morvelta
