#include "platform/variant/variant_allocator.h"

#include <cassert>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/variant/variant.h"

// GCC tells of AddressSanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define KX_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ADDRESS_SANITIZER
#endif
#endif

#if defined(KX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kx::variant_internal {

namespace {

constexpr std::size_t kBlockBytes = kVariantArrayBlockElements * sizeof(Variant);
// Bounds what a burst of arrays can leave behind (about 75 KiB).
constexpr std::size_t kMaxFreeBlocks = 256;

struct FreeBlock {
  FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kBlockBytes);

struct BlockPool {
  std::mutex mutex;
  FreeBlock* head = nullptr;
  std::size_t count = 0;
};
// Never torn down, so variants in static objects may give blocks back at any point of exit;
// blocks still listed then stay reachable and are not leaks.
static_assert(std::is_trivially_destructible_v<BlockPool>);
constinit BlockPool g_pool;

}  // namespace

void* AllocateArrayStorage(std::size_t bytes) {
  if (bytes > kBlockBytes) return ::operator new(bytes);
  {
    std::lock_guard<std::mutex> lock(g_pool.mutex);
    if (FreeBlock* block = g_pool.head) {
      g_pool.head = block->next;
      --g_pool.count;
      KX_UNPOISON(block, kBlockBytes);
      return block;
    }
  }
  return ::operator new(kBlockBytes);
}

void FreeArrayStorage(void* storage, std::size_t bytes) noexcept {
  if (storage == nullptr) return;
  if (bytes > kBlockBytes) {
    ::operator delete(storage);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_pool.mutex);
    if (g_pool.count < kMaxFreeBlocks) {
      g_pool.head = ::new (storage) FreeBlock{g_pool.head};
      ++g_pool.count;
      // A listed block is dead memory: catch uses of freed elements under ASan.
      KX_POISON(static_cast<char*>(storage) + sizeof(FreeBlock), kBlockBytes - sizeof(FreeBlock));
      return;
    }
  }
  ::operator delete(storage);
}

std::size_t FreeArrayBlockCount() {
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  return g_pool.count;
}

}  // namespace kx::variant_internal
