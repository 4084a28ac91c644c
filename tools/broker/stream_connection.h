#pragma once

// One accepted TCP connection of the broker, on a blocking-free descriptor driven by poll():
// exact reads and whole writes within a deadline, and a shutdown that another thread may call
// to wake whatever waits on it.
//
// Threads: one thread reads and one thread writes at a time (writes are serialised by a lock,
// so a control command may write while the link's own thread does); Shutdown() and the
// accessors from any thread. The descriptor closes with the last owner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/sys/unique_fd.h"

namespace kxbroker {

using SteadyTime = std::chrono::steady_clock::time_point;

// No deadline at all.
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

SteadyTime DeadlineIn(uint32_t ms);

class StreamConnection {
 public:
  explicit StreamConnection(kx::UniqueFd fd);
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  int fd() const { return fd_.get(); }
  // "address:port" of the other side.
  const std::string& peer() const { return peer_; }

  // Fills `into`, or answers false on a closed peer, an error, the deadline or a shutdown.
  bool ReadExact(std::span<uint8_t> into, SteadyTime deadline);
  // Some bytes into `into`: the count, 0 once the peer closed, -1 on an error, the deadline or
  // a shutdown.
  int ReadSome(std::span<uint8_t> into, SteadyTime deadline);
  // Sends all of `bytes`, or answers false as ReadExact does.
  bool WriteAll(std::span<const uint8_t> bytes, SteadyTime deadline);
  // What of `bytes` goes out without waiting (0 when nothing could), or -1 when the connection
  // failed or is shut down.
  int64_t WriteSome(std::span<const uint8_t> bytes);

  // What poll() says about the connection within `timeout_ms` (-1: no limit), also watching
  // `wake_fd` when it is not -1: 1 data or a close from the peer, 2 `wake_fd` readable,
  // 0 nothing, -1 an error.
  int WaitReadable(int wake_fd, int timeout_ms);
  // As WaitReadable, but without looking at data: 1 only when the peer closed (or the
  // connection failed), for a connection that is deliberately not read.
  int WaitHangUp(int wake_fd, int timeout_ms);
  // Reads and throws away what the peer sent (up to `max_bytes`); false when it closed.
  bool Discard(size_t max_bytes);

  // Wakes every wait on the connection and fails every later call. Thread-safe.
  void Shutdown();
  bool IsShutdown() const { return shut_down_.load(std::memory_order_acquire); }

 private:
  kx::UniqueFd fd_;
  std::string peer_;
  std::atomic<bool> shut_down_{false};
  std::mutex write_mutex_;
};

}  // namespace kxbroker
