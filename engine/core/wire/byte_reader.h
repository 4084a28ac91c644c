#pragma once

// ByteReader: reads little- and big-endian integers and byte runs from a borrowed buffer, with
// every read checked against the end. A read that does not fit fails and leaves the position
// where it was, so callers can refuse hostile input without ever reading past it. Lengths are
// compared with what remains, never added to the position first, so no size from outside can
// wrap the check.
//
// Thread safety: a plain value; one thread at a time. The buffer must outlive the reader.

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvelta {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

  // Moves to `pos`; false (and no move) when it lies past the end.
  bool Seek(size_t pos) {
    if (pos > data_.size()) return false;
    pos_ = pos;
    return true;
  }

  bool Skip(size_t bytes) {
    if (bytes > Remaining()) return false;
    pos_ += bytes;
    return true;
  }

  bool ReadU8(uint8_t& out) {
    if (Remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }

  bool ReadU16Le(uint16_t& out) {
    if (Remaining() < 2) return false;
    out = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }

  bool ReadU32Le(uint32_t& out) {
    if (Remaining() < 4) return false;
    out = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
          static_cast<uint32_t>(data_[pos_ + 2]) << 16 |
          static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }

  bool ReadI32Le(int32_t& out) {
    uint32_t bits = 0;
    if (!ReadU32Le(bits)) return false;
    out = static_cast<int32_t>(bits);
    return true;
  }

  // Two little-endian 32-bit words, low word first.
  bool ReadU64Le(uint64_t& out) {
    if (Remaining() < 8) return false;
    uint32_t low = 0;
    uint32_t high = 0;
    ReadU32Le(low);
    ReadU32Le(high);
    out = static_cast<uint64_t>(high) << 32 | low;
    return true;
  }

  bool ReadU32Be(uint32_t& out) {
    if (Remaining() < 4) return false;
    out = static_cast<uint32_t>(data_[pos_]) << 24 | static_cast<uint32_t>(data_[pos_ + 1]) << 16 |
          static_cast<uint32_t>(data_[pos_ + 2]) << 8 | static_cast<uint32_t>(data_[pos_ + 3]);
    pos_ += 4;
    return true;
  }

  // A view of the next `bytes` bytes inside the buffer.
  bool ReadBytes(size_t bytes, std::span<const uint8_t>& out) {
    if (bytes > Remaining()) return false;
    out = data_.subspan(pos_, bytes);
    pos_ += bytes;
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace morvelta
