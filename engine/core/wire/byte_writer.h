#pragma once

// ByteWriter: writes little- and big-endian integers and byte runs, either appended to a growable
// vector or into a fixed buffer. In the fixed form a write that does not fit writes nothing and
// fails, and every later write fails too, so a serialiser checks once at the end. The growable
// form only fails when memory runs out, and then by std::bad_alloc from the vector.
//
// Thread safety: a plain value; one thread at a time. The target must outlive the writer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace morvelta {

class ByteWriter {
 public:
  // Appends after whatever `grow` already holds.
  explicit ByteWriter(std::vector<uint8_t>& grow) : grow_(&grow) {}
  explicit ByteWriter(std::span<uint8_t> fixed) : fixed_(fixed) {}

  // True while every write so far fitted.
  bool Ok() const { return ok_; }
  // Bytes written through this writer.
  size_t Written() const { return written_; }

  bool WriteU8(uint8_t value) { return Put(&value, 1); }

  bool WriteU16Le(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return Put(bytes, sizeof bytes);
  }

  bool WriteU32Le(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Put(bytes, sizeof bytes);
  }

  bool WriteI32Le(int32_t value) { return WriteU32Le(static_cast<uint32_t>(value)); }

  // Two little-endian 32-bit words, low word first.
  bool WriteU64Le(uint64_t value) {
    const uint8_t bytes[8] = {static_cast<uint8_t>(value),       static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24),
                              static_cast<uint8_t>(value >> 32), static_cast<uint8_t>(value >> 40),
                              static_cast<uint8_t>(value >> 48), static_cast<uint8_t>(value >> 56)};
    return Put(bytes, sizeof bytes);
  }

  bool WriteU32Be(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Put(bytes, sizeof bytes);
  }

  bool WriteBytes(std::span<const uint8_t> bytes) { return Put(bytes.data(), bytes.size()); }

 private:
  bool Put(const uint8_t* bytes, size_t size) {
    if (!ok_) return false;
    if (grow_ != nullptr) {
      // resize and copy rather than a range insert, which GCC 12 misreads as an overflow.
      const size_t old_size = grow_->size();
      grow_->resize(old_size + size);
      if (size != 0) std::memcpy(grow_->data() + old_size, bytes, size);
    } else {
      if (size > fixed_.size() - written_) {
        ok_ = false;
        return false;
      }
      if (size != 0) std::memcpy(fixed_.data() + written_, bytes, size);
    }
    written_ += size;
    return true;
  }

  std::vector<uint8_t>* grow_ = nullptr;
  std::span<uint8_t> fixed_;
  size_t written_ = 0;
  bool ok_ = true;
};

}  // namespace morvelta
