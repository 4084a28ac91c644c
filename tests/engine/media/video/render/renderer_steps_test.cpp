// The renderer's draw gives exactly what its steps give one after another with the plain
// converter: saturation and the luma quantiser in place in the picture, I420 to RGB32 into the
// display picture. Checked over sizes (lines that end inside a quantiser group, sizes the steps
// refuse), saturations, random frames and a packed input, through several draws in a row (the
// quantiser's carries go on from draw to draw), a redraw without a new frame, a prepare that
// runs the steps again on the same picture, and a snapshot of the picture afterwards. The owner
// either puts each frame into the buffer itself or hands it over (DrawFrame), which must leave
// the same bytes in the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/media/video/render/renderer_window_proc.h"
#include "tests/engine/media/video/render/renderer_fixture.h"

namespace morvelta::testing {
namespace {

std::vector<uint8_t> RandomFrame(size_t size, std::mt19937& random) {
  std::vector<uint8_t> bytes(size);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
  return bytes;
}

// The renderer's steps one by one, with the plain routines and a converter of its own whose
// quantiser carries live as long as the model, like the renderer's.
class StepModel {
 public:
  StepModel(int width, int height, bool packed, int upscale_mode)
      : width_(width), height_(height), packed_(packed), upscale_mode_(upscale_mode) {
    display_width_ = upscale_mode == 4 ? 2 * width : upscale_mode == 3 ? width * 3 / 2 : width;
    display_height_ = upscale_mode == 4 ? 2 * height : upscale_mode == 3 ? height * 3 / 2 : height;
    if (packed_) own_picture_.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    Prepare();
  }

  // A prepare: a display picture of zeros, and a frame waiting.
  void Prepare() {
    display_.assign(static_cast<size_t>(display_width_) * display_height_ * 4, 0);
    holding_ = true;
  }
  void MarkHoldingFrame() { holding_ = true; }

  // The steps when a frame waits; false when one of them refused (the frame stays waiting).
  bool Render(uint8_t* frame_buffer, int saturation) {
    if (!holding_) return true;
    const int w = width_, h = height_;
    uint8_t* picture = frame_buffer;
    if (packed_) {
      picture = own_picture_.data();
      const size_t luma = static_cast<size_t>(w) * h;
      if (!converter_.Yuy2ToI420(frame_buffer, picture, picture + luma, picture + luma * 5 / 4,
                                 2 * w, h, w)) {
        return false;
      }
    }
    if (saturation != 100 && !converter_.AdjustSaturation(picture, w, h, saturation)) return false;
    uint8_t* scaled = picture;
    std::vector<uint8_t> scaled_buffer;
    if (upscale_mode_ != 0) {
      scaled_buffer.resize(static_cast<size_t>(display_width_) * display_height_ * 3 / 2);
      scaled = scaled_buffer.data();
      const bool ok = upscale_mode_ == 4 ? converter_.Upscale2(picture, scaled, w, h)
                                         : converter_.Upscale15(picture, scaled, w, h);
      if (!ok) return false;
    }
    const int dw = display_width_, dh = display_height_;
    if (!converter_.QuantiseLuma(scaled, dw, dh, 1)) return false;
    const size_t luma = static_cast<size_t>(dw) * dh;
    if (!converter_.I420ToRgb32(scaled, scaled + luma, scaled + luma + luma / 4, display_.data(),
                                dw, dh, 4 * dw)) {
      return false;
    }
    holding_ = false;
    return true;
  }

  const std::vector<uint8_t>& display() const { return display_; }
  const std::vector<uint8_t>& own_picture() const { return own_picture_; }
  int display_width() const { return display_width_; }
  int display_height() const { return display_height_; }

 private:
  int width_, height_;
  bool packed_;
  int upscale_mode_;
  int display_width_ = 0, display_height_ = 0;
  VideoConverter converter_{VideoConverter::Forms::kPlain};
  std::vector<uint8_t> own_picture_;
  std::vector<uint8_t> display_;
  bool holding_ = true;
};

struct Case {
  const char* name;
  int width, height;
  int saturation;
  bool packed = false;
  bool upscale = false;  // up-scaling allowed, in a window twice the picture's width
};

const Case kCases[] = {
    {"640x480 at the default saturation", 640, 480, 120},
    {"320x240 untouched colour", 320, 240, 100},
    {"320x240 grey", 320, 240, 0},
    {"176x144 saturation 37", 176, 144, 37},
    {"lines ending inside a group, 36x12", 36, 12, 150},
    {"lines ending inside a group, 100x16", 100, 16, 200},
    {"saturation beyond its range", 64, 48, 250},
    {"saturation below its range", 64, 48, -5},
    {"smallest, 2x2", 2, 2, 120},
    {"height not a multiple of 4 (resized on present)", 40, 30, 120},
    {"odd width, saturation refused", 33, 24, 120},
    {"odd width, conversion refused", 33, 24, 100},
    {"odd height", 32, 25, 80},
    {"packed input", 96, 64, 140, true},
    {"up-scaled twice", 64, 48, 130, false, true},
};

TEST_F(RendererTest, DrawsWhatItsStepsGiveOneAfterAnother) {
  std::mt19937 random(2024);
  for (const Case& c : kCases) {
    for (bool handed_over : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (handed_over ? ", frames handed over" : ""));
      settings_.set_saturation(c.saturation);
      settings_.set_force_bicubic(c.upscale);
      renderer_ = std::make_unique<GdiRenderer>(&owner_, clock_, settings_);
      const size_t frame_bytes = c.packed ? static_cast<size_t>(c.width) * c.height * 2
                                          : static_cast<size_t>(c.width) * c.height * 3 / 2;
      std::vector<uint8_t> frame = RandomFrame(frame_bytes, random);
      const int client_width = c.upscale ? 2 * c.width : c.width;
      const int client_height = c.upscale ? 2 * c.height : c.height;
      RecordingWindow window(client_width, client_height);
      const VideoFormatId id = c.packed ? VideoFormatId::kYuy2 : VideoFormatId::kI420;
      ASSERT_EQ(renderer_->Init(window.window(), frame.data(),
                                VideoFormat(nullptr, id, c.height, c.width)),
                0);
      StepModel model(c.width, c.height, c.packed, c.upscale ? 4 : 0);
      std::vector<uint8_t> model_frame = frame;
      const int presented_width = (client_width + 3) / 4 * 4;
      const int presented_height = (client_height + 3) / 4 * 4;

      // One draw by both, then the same answer, picture buffer and presented picture.
      auto check = [&](const char* step, int answer, bool model_rendered) {
        SCOPED_TRACE(step);
        EXPECT_EQ(answer, model_rendered ? 0 : 1);
        ASSERT_TRUE(frame == model_frame);
        if (!model_rendered) return;
        const PresentedPicture picture = window.last();
        ASSERT_EQ(picture.width, presented_width);
        ASSERT_EQ(picture.height, presented_height);
        std::vector<uint8_t> expected = model.display();
        if (model.display_width() != presented_width ||
            model.display_height() != presented_height) {
          expected.assign(static_cast<size_t>(presented_width) * presented_height * 4, 0);
          ASSERT_TRUE(VideoConverter::ResizeRGB32(model.display().data(), expected.data(),
                                                  model.display_width(), model.display_height(),
                                                  presented_width, presented_height, 2));
        }
        ASSERT_TRUE(picture.pixels == expected);
      };

      for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE(draw);
        const std::vector<uint8_t> next = draw > 0 ? RandomFrame(frame_bytes, random) : frame;
        model_frame = next;
        model.MarkHoldingFrame();
        const bool rendered = model.Render(model_frame.data(), c.saturation);
        if (handed_over) {
          std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
          check("a new frame", renderer_->DrawFrame(next, frame, window.window()), rendered);
        } else {
          // Into the same buffer: the renderer keeps its address.
          std::copy(next.begin(), next.end(), frame.begin());
          check("a new frame", DrawFrame(window.window()), rendered);
        }
      }

      // A draw without a new frame presents the last picture again.
      {
        const bool rendered = model.Render(model_frame.data(), c.saturation);
        std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
        check("no new frame", renderer_->Draw(window.window()), rendered);
      }

      // A display change prepares again: the steps run once more on the picture already treated.
      model.Prepare();
      const bool rendered = model.Render(model_frame.data(), c.saturation);
      check("prepared again",
            static_cast<int>(RendererWindowProc(window.window(), KX_WM_DISPLAYCHANGE, 0, 0,
                                                renderer_->instance())),
            rendered);

      // The snapshot is made from the treated picture.
      if (c.width % 8 == 0 && c.height % 8 == 0 && !c.upscale) {
        std::vector<uint8_t> image(static_cast<size_t>(c.width) * c.height * 4, 0);
        ASSERT_EQ(renderer_->GetImage(image.data(), c.width, c.height), 0);
        const uint8_t* picture = c.packed ? model.own_picture().data() : model_frame.data();
        std::vector<uint8_t> expected(image.size(), 0);
        const size_t luma = static_cast<size_t>(c.width) * c.height;
        ASSERT_TRUE(VideoConverter(VideoConverter::Forms::kPlain)
                        .I420ToRgb32(picture, picture + luma, picture + luma + luma / 4,
                                     expected.data(), c.width, c.height, 4 * c.width));
        EXPECT_TRUE(image == expected);
      }
    }
  }
}

TEST_F(RendererTest, AFrameHandedOverWithoutADrawIsLeftInTheBuffer) {
  RecordingWindow window(kWidth, kHeight);
  const std::vector<uint8_t> next = TestPicture(kWidth, kHeight, 9);
  // Not prepared: nothing is drawn, but the buffer holds the frame as a copy would.
  {
    std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
    EXPECT_EQ(renderer_->DrawFrame(next, frame_, window.window()), 1);
  }
  EXPECT_EQ(frame_, next);
  EXPECT_EQ(window.presents(), 0);
  // Prepared, but the frame is shorter than a picture: the part there is, then the draw.
  ASSERT_EQ(Init(window.window()), 0);
  const std::vector<uint8_t> part(100, 7);
  {
    std::lock_guard<kx::CriticalSection> lock(renderer_->lock());
    EXPECT_EQ(renderer_->DrawFrame(part, frame_, window.window()), 0);
  }
  EXPECT_EQ(window.presents(), 1);
}

}  // namespace
}  // namespace morvelta::testing
