#pragma once

// A ByteStream over a fixed script of incoming bytes that records what is sent. Reading past
// the script answers what is left (a short read), as a peer that closed.
//
// Threads: one caller at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/net/proxy/byte_stream.h"

namespace morvelta {

class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::span<const uint8_t> incoming) : incoming_(incoming) {}

  int SendAll(const void* data, int length, uint32_t* budget_ms) override;
  int ReceiveExact(void* data, int length, uint32_t* budget_ms) override;

  const std::vector<uint8_t>& sent() const { return sent_; }
  size_t consumed() const { return consumed_; }

 private:
  std::span<const uint8_t> incoming_;
  size_t consumed_ = 0;
  std::vector<uint8_t> sent_;
};

}  // namespace morvelta
