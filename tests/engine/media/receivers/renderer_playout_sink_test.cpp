// A receiver's frames through its renderer: copied into the render buffer and drawn into the
// render window, a window change taking effect at the next frame, also while frames are drawn.
#include "engine/media/receivers/playout/renderer_playout_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/receivers/playout/player_audio_delay.h"
#include "engine/media/video/render/gdi_renderer.h"
#include "platform/sys/manual_clock.h"

namespace morvelta {
namespace {

// The receiver hands its player to the queue as the audio delay.
static_assert(std::is_base_of_v<AudioDelaySource, PlayerAudioDelay>);

constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

struct CountingWindow {
  CountingWindow() : window{&Size, &Present, this} {}
  static void Size(void*, int* width, int* height) {
    *width = kWidth;
    *height = kHeight;
  }
  static int Present(void* user, const uint8_t*, int, int, int) {
    ++static_cast<CountingWindow*>(user)->presented;
    return 0;
  }
  KXRenderWindow window;
  std::atomic<int> presented{0};
};

class RendererPlayoutSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(renderer_.Init(&first_.window, render_buffer_.data(),
                             VideoFormat(nullptr, VideoFormatId::kI420, kHeight, kWidth)),
              0);
  }

  kx::ManualClock clock_;
  ProcessSettings settings_;
  EngineNode owner_{"Peer>", nullptr, nullptr, false};
  GdiRenderer renderer_{&owner_, clock_, settings_};
  std::vector<uint8_t> render_buffer_ = std::vector<uint8_t>(kFrameBytes, 0);
  CountingWindow first_;
  CountingWindow second_;
  RendererPlayoutSink sink_{renderer_, render_buffer_, &first_.window};
};

TEST_F(RendererPlayoutSinkTest, CopiesTheFrameAndDrawsIntoTheNewWindowFromTheNextFrame) {
  const std::vector<uint8_t> frame(kFrameBytes, 77);
  sink_.Show(frame);
  // The renderer adjusts the picture in place; the frame reached it all the same.
  EXPECT_NE(render_buffer_, std::vector<uint8_t>(kFrameBytes, 0));
  EXPECT_EQ(first_.presented, 1);

  sink_.SetWindow(&second_.window);
  EXPECT_TRUE(sink_.window_change_pending());
  EXPECT_EQ(sink_.window(), &first_.window);
  sink_.Show(frame);
  EXPECT_EQ(first_.presented, 1);
  EXPECT_EQ(second_.presented, 1);
  EXPECT_FALSE(sink_.window_change_pending());

  // A change no frame applied is applied when the stream ends.
  sink_.SetWindow(&first_.window);
  sink_.ApplyPendingWindow();
  EXPECT_EQ(sink_.window(), &first_.window);
}

TEST_F(RendererPlayoutSinkTest, WindowChangesWhileFramesAreDrawn) {
  constexpr int kFrames = 200;
  std::thread drawer([this] {
    const std::vector<uint8_t> frame(kFrameBytes, 30);
    for (int i = 0; i < kFrames; ++i) sink_.Show(frame);
  });
  for (int i = 0; i < kFrames; ++i) sink_.SetWindow(i % 2 == 0 ? &second_.window : &first_.window);
  drawer.join();
  EXPECT_EQ(first_.presented + second_.presented, kFrames);
}

}  // namespace
}  // namespace morvelta
