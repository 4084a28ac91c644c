// Draws on the owner's thread against window messages and snapshots from others, and a
// renderer deleted while its panel still forwards messages (under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/media/video/render/renderer_window_proc.h"
#include "tests/engine/media/video/render/renderer_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int kDraws = 60;

TEST_F(RendererTest, DrawsRaceWindowMessagesSnapshotsAndDeletion) {
  RecordingWindow window(400, 300);
  ASSERT_EQ(Init(window.window()), 0);
  const uintptr_t instance = renderer_->instance();
  const std::vector<uint8_t> next = TestPicture(kWidth, kHeight, 99);

  std::atomic<bool> drawing{true};
  std::atomic<bool> messaging{true};
  std::thread panel([&] {
    const intptr_t sizes[] = {400 | 300 << 16, 700 | 525 << 16, 320 | 100 << 16};
    int i = 0;
    while (messaging.load()) {
      clock_.Advance(std::chrono::milliseconds(20));
      window.SetClientSize(i % 2 == 0 ? 700 : 400, 300);
      RendererWindowProc(window.window(), KX_WM_SIZE, 0, sizes[i % 3], instance);
      RendererWindowProc(window.window(), KX_WM_MOVE, 0, 0, instance);
      if (i % 7 == 0) RendererWindowProc(window.window(), KX_WM_DISPLAYCHANGE, 0, 0, instance);
      ++i;
    }
  });
  std::thread snapshots([&] {
    std::vector<uint8_t> image(160 * 120 * 4);
    while (drawing.load()) {
      kx::Variant value =
          kx::Variant::Array({kx::Variant::FromPointer(image.data()), kx::Variant::Bool(true)});
      renderer_->Process(kOpGet, "GetImage", &value);
    }
  });
  for (int i = 0; i < kDraws; ++i) {
    std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
    std::copy(next.begin(), next.end(), frame_.begin());
    renderer_->MarkHoldingFrame();
    renderer_->Draw(window.window());
  }
  drawing.store(false);
  snapshots.join();
  // The panel goes on forwarding while the renderer goes away.
  renderer_.reset();
  messaging.store(false);
  panel.join();
  EXPECT_GT(window.presents(), 0);
}

}  // namespace
}  // namespace morvelta::testing
