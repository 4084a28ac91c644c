#pragma once

// A software renderer under an owner node, on a hand-driven clock and process settings of its
// own, with a test picture in its frame buffer, and what its pictures should be.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/convert/video_converter.h"
#include "engine/media/video/render/gdi_renderer.h"
#include "platform/sys/manual_clock.h"
#include "platform/video/picture_layout.h"
#include "platform/video/synthetic_picture.h"
#include "tests/engine/media/video/render/recording_window.h"

namespace morvelta::testing {

// An I420 picture of the synthetic camera: bars and a block code.
inline std::vector<uint8_t> TestPicture(int width, int height, uint16_t counter = 7) {
  kx::SyntheticPicture picture;
  picture.SetFormat(kx::V4l2FourCc('Y', 'U', '1', '2'), width, height);
  std::vector<uint8_t> bytes(picture.FrameBytes());
  picture.Draw(counter, kx::BlockCode{counter, 1234}, bytes.data());
  return bytes;
}

// The renderer's display picture for an I420 frame: saturation, up-scaling (factor 0 none,
// 3 for 1.5x, 4 for 2x), the luma quantiser from its first state, I420 to RGB32.
std::vector<uint8_t> ExpectedDisplay(std::vector<uint8_t> i420, int width, int height,
                                     int saturation, int upscale_mode, int* display_width,
                                     int* display_height);

class RendererTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  RendererTest() { settings_.set_saturation(100); }

  int Init(const KXRenderWindow* window) {
    return renderer_->Init(window, frame_.data(),
                           VideoFormat(nullptr, VideoFormatId::kI420, kHeight, kWidth));
  }
  // The owner's part: a new frame in the buffer, then a draw.
  int DrawFrame(const KXRenderWindow* window) {
    std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
    renderer_->MarkHoldingFrame();
    return renderer_->Draw(window);
  }

  kx::ManualClock clock_{1000};
  ProcessSettings settings_;
  EngineNode owner_{"Owner", nullptr, nullptr, false};
  std::vector<uint8_t> frame_ = TestPicture(kWidth, kHeight);
  std::unique_ptr<GdiRenderer> renderer_ =
      std::make_unique<GdiRenderer>(&owner_, clock_, settings_);
};

}  // namespace morvelta::testing
