#pragma once

// What the proxy handshakes send through and read from: a connected socket in the engine, an
// in-memory script in tests and fuzzing.
//
// Threads: one caller at a time, like the socket behind it.

#include <cstdint>

namespace morvelta {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Bytes sent: all of them, fewer when the budget ends, -1 on an error.
  virtual int SendAll(const void* data, int length, uint32_t* budget_ms) = 0;
  // Bytes received: all of them, fewer when the budget ends, -1 on an error or a closed peer.
  virtual int ReceiveExact(void* data, int length, uint32_t* budget_ms) = 0;

  // Whether the whole of `length` went out / came in.
  bool SendWhole(const void* data, int length, uint32_t* budget_ms) {
    return SendAll(data, length, budget_ms) == length;
  }
  bool ReceiveWhole(void* data, int length, uint32_t* budget_ms) {
    return ReceiveExact(data, length, budget_ms) == length;
  }
};

}  // namespace morvelta
