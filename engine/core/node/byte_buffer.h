#pragma once

// ByteBuffer: an owned block of bytes. Empty until filled; every replacing operation frees
// the old block first, so a failed or empty fill leaves the buffer empty.
//
// Thread safety: a plain value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/base/base_object.h"

namespace morvelta {

class ByteBuffer : public BaseObject {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() override = default;
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Data and size both set.
  bool IsValid() const override { return data_ != nullptr && size_ != 0; }

  void Free();
  // A copy of `size` bytes at `data`; null data or size 0 leaves the buffer empty. `data`
  // may point into this buffer. True when the buffer then holds the bytes.
  bool Assign(const void* data, size_t size);
  // An uninitialised block of `size` bytes; 0, or a size that cannot be had, leaves the
  // buffer empty. True when the buffer then holds the block.
  bool Allocate(size_t size);
  // A copy of a valid `other`; an invalid one leaves this buffer empty.
  void CopyFrom(const ByteBuffer& other);

  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace morvelta
