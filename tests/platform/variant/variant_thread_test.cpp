// Arrays made on one thread are often freed on another (a frame's request is answered on an
// engine thread): the shared free list of array blocks must hold up under that.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/variant/variant.h"

namespace kx {
namespace {

constexpr int kArraysPerThread = 10000;

TEST(VariantThreads, ArraysMadeAndFreedOnDifferentThreads) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Variant> handed_over;
  bool producers_done = false;

  auto produce = [&](int seed) {
    for (int i = 0; i < kArraysPerThread; ++i) {
      Variant v = Variant::Array({Variant::I4(seed), Variant::I4(i),
                                  Variant::Array({Variant::UIntPtr(static_cast<uintptr_t>(i))})});
      std::lock_guard<std::mutex> lock(mutex);
      handed_over.push_back(std::move(v));
      ready.notify_one();
    }
  };
  int consumed = 0;
  int mismatched = 0;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !handed_over.empty() || producers_done; });
      if (handed_over.empty()) return;
      Variant v = std::move(handed_over.front());
      handed_over.pop_front();
      lock.unlock();
      const VariantArray& a = v.array();
      if (a.size() != 3 || a[2].array()[0].uint_ptr() != static_cast<uintptr_t>(a[1].i4())) {
        ++mismatched;
      }
      ++consumed;
      v.Clear();  // gives the blocks back on this thread
      lock.lock();
    }
  });
  std::thread first(produce, 1);
  std::thread second(produce, 2);
  first.join();
  second.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    producers_done = true;
  }
  ready.notify_one();
  consumer.join();
  EXPECT_EQ(consumed, 2 * kArraysPerThread);
  EXPECT_EQ(mismatched, 0);
}

}  // namespace
}  // namespace kx
