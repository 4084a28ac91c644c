// Node requests pass through KXProcess once per video frame or audio block: scalars and
// small arrays must not reach the heap there. This program replaces the global operator new
// to count heap allocations made while a check runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/variant/variant.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void* CountedAllocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that GCC does not pair an inlined `new` with `free` and warn.
[[gnu::noinline]] void CountedRelease(void* p) noexcept { std::free(p); }

}  // namespace

// Every non-aligned form, so that allocation and release always pair malloc with free.
void* operator new(std::size_t size) {
  if (void* p = CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void operator delete(void* p) noexcept { CountedRelease(p); }
void operator delete[](void* p) noexcept { CountedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { CountedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedRelease(p); }

namespace kx {
namespace {

// Heap allocations made by `work`.
template <class F>
int AllocationsDuring(F&& work) {
  g_allocations = 0;
  g_counting = true;
  work();
  g_counting = false;
  return g_allocations.load();
}

// What a frame's request looks like: a "Format" record of six words, a pair, a triple with a
// nested pair, and an address.
Variant MakeRequests() {
  auto owned = Variant::Array({Variant::UI4(640), Variant::UI4(480), Variant::UI4(8000),
                               Variant::UI4(49), Variant::UI4(1300), Variant::UI4(0x30323449)});
  Variant pair = Variant::Array({Variant::Bstr("Camera"), Variant::UIntPtr(0x7f0012345678)});
  Variant triple = Variant::Array({Variant::UIntPtr(1), Variant::IntPtr(2), pair});
  return Variant::Array({owned, pair, triple, Variant::FromPointer(&owned)});
}

TEST(VariantAllocation, ScalarsNeverAllocate) {
  EXPECT_EQ(AllocationsDuring([] {
              Variant v = Variant::I4(1);
              Variant copy = v;
              copy.SetIntPtr(-1);
              copy.SetBstr("short name");  // fits the string's own buffer
              Variant moved = std::move(copy);
              int32_t i = 0;
              moved.ToInt32(&i);
              v = moved;
              v.Clear();
            }),
            0);
}

TEST(VariantAllocation, SmallArraysReuseBlocksOnceWarm) {
  auto frame = [] {
    Variant request = MakeRequests();
    Variant answer = request;
    Variant moved = std::move(answer);
    (*moved.mutable_array())[1] = Variant::Array({Variant::I4(0), Variant::I4(0)});
  };
  // The first frame fills the free list; after that the same work allocates nothing.
  frame();
  EXPECT_EQ(AllocationsDuring([&] {
              for (int i = 0; i < 100; ++i) frame();
            }),
            0);
  EXPECT_GT(variant_internal::FreeArrayBlockCount(), 0u);
}

// Shows the counter works: a long array takes heap storage.
TEST(VariantAllocation, LongArraysUseTheHeap) {
  Variant v = Variant::ArrayOfSize(kVariantArrayBlockElements + 1);
  EXPECT_GE(AllocationsDuring([&] { Variant copy = v; }), 1);
}

}  // namespace
}  // namespace kx
