#pragma once

// ByteRing: the byte FIFO in front of the audio player's device. Pushes are all or nothing;
// a pop can leave the bytes in place (a peek). The totals are 64-bit so that they never wrap
// in a call of any length.
//
// Thread safety: a plain value owned by one thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

class ByteRing {
 public:
  static constexpr int32_t kMaxBytes = 64 << 20;

  ByteRing() = default;
  // See Reset.
  explicit ByteRing(int32_t size_bytes) { Reset(size_bytes); }

  // Empties the ring and makes it `size_bytes` long. A size outside 1..kMaxBytes is refused:
  // the ring then has size 0 and every push or pop of a byte fails.
  bool Reset(int32_t size_bytes);
  // Forgets the bytes held; the size stays.
  void Clear() { read_total_ = write_total_ = 0; }

  int32_t size() const { return static_cast<int32_t>(buffer_.size()); }
  // Bytes held.
  int32_t Used() const { return static_cast<int32_t>(write_total_ - read_total_); }
  int32_t Free() const { return size() - Used(); }

  // Appends all of `bytes`, or nothing (false) when they do not fit. An empty push succeeds.
  bool Push(std::span<const uint8_t> bytes);
  // Fills all of `out` from the oldest bytes; false (nothing copied) when `out` is empty or
  // more than Used(). With consume false the bytes stay in the ring.
  bool Pop(std::span<uint8_t> out, bool consume = true);

 private:
  size_t PositionOf(int64_t total) const {
    return static_cast<size_t>(total % static_cast<int64_t>(buffer_.size()));
  }

  std::vector<uint8_t> buffer_;
  int64_t read_total_ = 0;
  int64_t write_total_ = 0;
};

}  // namespace morvelta
