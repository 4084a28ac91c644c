#include "engine/core/node/byte_buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace morvelta {
namespace {

// Sizes may come from outside input: a size that cannot be had fails instead of throwing.
std::unique_ptr<uint8_t[]> NewBlock(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

}  // namespace

void ByteBuffer::Free() {
  data_.reset();
  size_ = 0;
}

bool ByteBuffer::Assign(const void* data, size_t size) {
  if (data == nullptr || size == 0) {
    Free();
    return false;
  }
  // Copied before the old block goes, which `data` may lie in.
  std::unique_ptr<uint8_t[]> block = NewBlock(size);
  if (block != nullptr) std::memcpy(block.get(), data, size);
  Free();
  if (block == nullptr) return false;
  data_ = std::move(block);
  size_ = size;
  return true;
}

bool ByteBuffer::Allocate(size_t size) {
  Free();
  if (size == 0) return false;
  data_ = NewBlock(size);
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

void ByteBuffer::CopyFrom(const ByteBuffer& other) {
  if (&other == this) return;
  if (!other.IsValid()) {
    Free();
    return;
  }
  Assign(other.Data(), other.Size());
}

}  // namespace morvelta
