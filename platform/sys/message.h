#pragma once

// A posted thread message: the three numbers of a Windows thread message plus an optional
// owned payload. The payload's own destructor frees it wherever the message ends: in the
// receiver, in a queue that dies with it, or back with a sender whose post failed.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx {

// Base of every payload type carried by a message.
class Payload {
 public:
  virtual ~Payload() = default;
  // What the payload holds, as a queue counts it against its byte bound (see
  // ThreadQueue::Post).
  virtual size_t ByteSize() const { return 0; }
};

struct Message {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::unique_ptr<Payload> payload;
};

}  // namespace kx
