#pragma once

// ConnectThreads: the connect threads of the transport and the generation they belong to.
// Every start and stop of the transport advances the generation, cancels the connects of the
// old one (NetConnect ends inside its attempt) and the sockets of connect threads that are in
// their handshake, so that a stop never waits for one; a thread of an old generation ends its
// search and closes whatever it got.
// Threads that ended are joined by the next Start or Advance, the rest by JoinAll (at the
// latest when the process-wide transport is destroyed).
//
// Threads: any; one lock guards the lists.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/connect/connect_cancel.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class ConnectThreads {
 public:
  ConnectThreads() = default;
  ~ConnectThreads();
  ConnectThreads(const ConnectThreads&) = delete;
  ConnectThreads& operator=(const ConnectThreads&) = delete;

  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // A new generation: sockets in a handshake are cancelled, ended threads joined.
  uint64_t Advance();

  // Runs `work` on a new thread; false when no thread could be made.
  bool Start(std::function<void()> work);
  // Threads running now.
  size_t Running() const;
  // Waits up to `timeout_ms` until no thread runs.
  bool WaitIdle(uint32_t timeout_ms) const;

  // What ends the NetConnect of a thread of `generation`: cancelled by the Advance that ends
  // the generation (cancelled already when it is not current).
  std::shared_ptr<ConnectCancel> CancelOf(uint64_t generation);

  // Registers a socket whose handshake is about to run, so that Advance can cancel it. False
  // when `generation` is no longer current (the caller closes the socket and ends).
  bool EnterHandshake(const std::shared_ptr<TcpSocket>& socket, uint64_t generation,
                      uint64_t& token);
  void LeaveHandshake(uint64_t token);

  // Joins every thread (those still connecting finish their attempt first).
  void JoinAll();

 private:
  void Finish(uint64_t id);
  // Joins the threads that ended, outside the lock.
  void ReapFinished();

  std::atomic<uint64_t> generation_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
  std::map<uint64_t, std::weak_ptr<TcpSocket>> in_handshake_;
  std::shared_ptr<ConnectCancel> cancel_ = std::make_shared<ConnectCancel>();
  uint64_t next_id_ = 1;
};

}  // namespace morvelta
