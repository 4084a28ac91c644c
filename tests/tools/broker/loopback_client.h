#pragma once

// A plain blocking TCP connection to a loopback port with bounded waits, for talking to the
// broker byte by byte as a client (or a hostile peer) would.
//
// Threads: one test thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kxbroker::test {

class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient();
  LoopbackClient(LoopbackClient&& other) noexcept;
  LoopbackClient& operator=(LoopbackClient&& other) noexcept;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connect(uint16_t port);
  bool Send(std::span<const uint8_t> bytes);
  bool Send(const std::string& text);
  // Exactly `count` bytes within `timeout_ms`, or nullopt.
  std::optional<std::vector<uint8_t>> Read(size_t count, int timeout_ms);
  // One envelope (16-byte fixed part, then the rest its sizes give), or nullopt.
  std::optional<std::vector<uint8_t>> ReadEnvelope(int timeout_ms);
  // The peer closed (or reset) the connection within `timeout_ms`, having sent nothing more.
  bool ClosedWithoutData(int timeout_ms);
  // Nothing arrived (and no close) within `timeout_ms`.
  bool Quiet(int timeout_ms);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace kxbroker::test
