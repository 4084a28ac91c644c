// A warm playout queue allocates nothing per frame: every operator new of the program is
// counted while frames are added and shown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/media/receivers/playout/playout_constants.h"
#include "tests/engine/media/receivers/playout_rig.h"

// The replacements below pair malloc with free themselves; GCC sees only the new and the free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<int64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace morvelta {
namespace {

class DiscardingSink final : public PlayoutSink {
 public:
  void Show(std::span<const uint8_t>) override {}
};

TEST(VideoPlayoutMemory, AWarmQueueAllocatesNothingPerFrame) {
  DiscardingSink sink;
  test::PlayoutRig rig(test::PlayoutRig::Options{.sink = &sink});
  constexpr int kFrames = 60;
  // The assembly buffer grows to the largest frame seen: a large (undecodable) frame first.
  rig.Add(rig.stream.FrameOfSize(40, 4000, true));
  std::vector<test::Pieces> frames;
  for (int i = 0; i < 2 * kFrames; ++i) frames.push_back(rig.stream.NextFrame(40));

  auto play = [&rig, &frames](int first) {
    for (int i = first; i < first + kFrames; ++i) {
      for (const auto& piece : frames[i]) ASSERT_TRUE(rig.queue->Add(piece));
      for (uint32_t ms = 0; ms < 40; ms += kPlayoutTickMs) {
        rig.Advance(kPlayoutTickMs);
        rig.queue->PlayDue();
      }
    }
  };
  play(0);
  const size_t buffers = rig.queue->frames_allocated();
  const int64_t before = g_allocations.load();
  play(kFrames);
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_EQ(rig.queue->frames_allocated(), buffers);
  EXPECT_LT(buffers, 20u);
}

}  // namespace
}  // namespace morvelta
