#pragma once

// BitBuffer: a growable run of bits, appended most significant bit first, with a hard cap on
// its size so that lengths chosen by a peer cannot make it grow without bound. Whole-byte
// appends at byte boundaries are one memcpy; any other offset goes through a 16-bit window.
//
// Thread safety: a plain value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

class BitBuffer {
 public:
  static constexpr size_t kInitialBytes = 256;

  explicit BitBuffer(size_t max_bytes);

  // Appends `bit_count` bits of `source` starting at bit `source_bit` (bit 0 is the most
  // significant bit of byte 0). False, with nothing appended, when the bits lie outside
  // `source` or the buffer would pass its cap.
  bool Append(std::span<const uint8_t> source, size_t source_bit, size_t bit_count);
  bool AppendBytes(std::span<const uint8_t> bytes) { return Append(bytes, 0, bytes.size() * 8); }

  // Empties the buffer; the capacity stays.
  void Clear();

  // Null when empty.
  const uint8_t* GetData() const { return length_bits_ == 0 ? nullptr : bytes_.data(); }
  // Length in bits.
  size_t GetSize() const { return length_bits_; }
  // Bytes the bits occupy, the last one possibly partly used.
  size_t ByteSize() const { return (length_bits_ + 7) / 8; }
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), ByteSize()}; }
  size_t Capacity() const { return bytes_.size(); }
  size_t MaxBytes() const { return max_bytes_; }

 private:
  // bytes_.size() is the capacity; every bit at or after the length is zero.
  std::vector<uint8_t> bytes_;
  size_t length_bits_ = 0;
  size_t max_bytes_;
};

}  // namespace morvelta
