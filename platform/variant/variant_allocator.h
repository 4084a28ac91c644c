#pragma once

// Storage for the elements of variant arrays. Node requests carry arrays of two to six
// elements once per video frame or audio block, so small arrays take a block from a
// process-wide free list instead of the heap; after the first few calls they cost no
// allocation. A variant cannot hold its own elements inline (it would contain itself), so a
// recycled block is the nearest thing to a small-vector here.
//
// Thread safety: blocks may be taken on one thread and given back on another.

#include <cstddef>

namespace kx {

// Arrays of up to this many elements use a recycled block.
inline constexpr std::size_t kVariantArrayBlockElements = 6;

namespace variant_internal {

// Bytes up to the block size come from the free list (or a new block when it is empty);
// larger requests go to the heap.
void* AllocateArrayStorage(std::size_t bytes);
// `bytes` must be what was asked of AllocateArrayStorage.
void FreeArrayStorage(void* storage, std::size_t bytes) noexcept;
// Blocks waiting in the free list (for tests).
std::size_t FreeArrayBlockCount();

}  // namespace variant_internal

template <class T>
class VariantAllocator {
 public:
  using value_type = T;

  VariantAllocator() noexcept = default;
  template <class U>
  VariantAllocator(const VariantAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(variant_internal::AllocateArrayStorage(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    variant_internal::FreeArrayStorage(p, n * sizeof(T));
  }

  friend bool operator==(const VariantAllocator&, const VariantAllocator&) noexcept { return true; }
};

}  // namespace kx
