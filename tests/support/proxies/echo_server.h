#pragma once

// The target behind the proxies in tests: a loopback TCP listener that sends back whatever
// each connection sends, until the peer closes or the server stops.
//
// Threads: Start and Stop from one thread; the server runs an accept thread and one thread per
// connection, all joined by Stop.

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kx::testing {

class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Listens on 127.0.0.1 on a port the system chooses; false on failure.
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }

 private:
  void AcceptLoop();
  void Echo(int fd);

  int listen_fd_ = -1;
  int stop_fds_[2] = {-1, -1};  // a pipe: readable once Stop begins
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace kx::testing
