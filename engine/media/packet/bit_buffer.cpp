#include "engine/media/packet/bit_buffer.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

BitBuffer::BitBuffer(size_t max_bytes)
    : bytes_(std::min(kInitialBytes, max_bytes), 0), max_bytes_(max_bytes) {}

bool BitBuffer::Append(std::span<const uint8_t> source, size_t source_bit, size_t bit_count) {
  const size_t source_bits = source.size() * 8;
  if (source_bit > source_bits || bit_count > source_bits - source_bit) return false;
  if (bit_count > max_bytes_ * 8 - length_bits_) return false;
  if (bit_count == 0) return true;

  const size_t needed = (length_bits_ + bit_count + 7) / 8;
  if (needed > bytes_.size()) {
    // Grows geometrically so a frame of many pieces is not copied once per piece.
    bytes_.resize(std::min(max_bytes_, std::max(needed + 32, bytes_.size() * 2)), 0);
  }

  size_t a = source_bit;
  size_t n = bit_count;
  while (n > 0) {
    const size_t d = length_bits_;
    size_t step = 0;
    if (a % 8 == 0 && d % 8 == 0 && n >= 8) {
      const size_t whole = n / 8;
      std::memcpy(&bytes_[d / 8], &source[a / 8], whole);
      step = whole * 8;
    } else {
      // Up to the next destination byte boundary, read through a 16-bit window of the source;
      // the second byte is read only when the bits reach into it.
      step = std::min<size_t>(n, 8 - d % 8);
      const size_t a_off = a % 8;
      uint32_t window = static_cast<uint32_t>(source[a / 8]) << 8;
      if (a_off + step > 8) window |= source[a / 8 + 1];
      const uint32_t field = (1u << step) - 1;
      const uint32_t bits = (window >> (16 - a_off - step)) & field;
      const size_t shift = 8 - d % 8 - step;
      const uint32_t mask = field << shift;
      bytes_[d / 8] = static_cast<uint8_t>((bytes_[d / 8] & ~mask) | (bits << shift));
    }
    a += step;
    length_bits_ += step;
    n -= step;
  }
  return true;
}

void BitBuffer::Clear() {
  // Only the used bytes can be non-zero.
  std::memset(bytes_.data(), 0, ByteSize());
  length_bits_ = 0;
}

}  // namespace morvelta
