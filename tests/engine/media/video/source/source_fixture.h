#pragma once

// Video sources under a sender node with a private store, their renderers on a hand-driven
// clock, and frames of the synthetic camera's picture in the formats an application pushes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/format/video_format.h"
#include "engine/media/video/source/pushed_video_source.h"
#include "engine/media/video/source/video_capture_source.h"
#include "platform/sys/manual_clock.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/media/video/render/recording_window.h"

namespace morvelta::testing {

inline MediaFormat SendFormat(uint32_t width, uint32_t height) {
  MediaFormat format;
  format.video_width = width;
  format.video_height = height;
  return format;
}

// A bottom-up RGB24 picture (as an application's bitmap) of the synthetic camera's picture.
std::vector<uint8_t> Rgb24Picture(int width, int height, uint16_t counter);
BitmapHeader RgbHeader(int32_t width, int32_t height, uint16_t bits);

class SourceTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    settings_.set_saturation(100);
    sender_ = std::make_unique<EngineNode>("Sender", nullptr, nullptr, false);
  }
  void TearDown() override {
    pushed_.reset();
    capture_.reset();
    sender_.reset();
    ConfigStoreTest::TearDown();
  }

  int OpenPushed(uint32_t width, uint32_t height, const KXRenderWindow* window) {
    // The node name is free again only once an earlier source is gone.
    pushed_.reset();
    pushed_ = std::make_unique<PushedVideoSource>("Player", sender_.get(), clock_, settings_);
    record_ = VideoWindowRecord{window, nullptr, 0};
    return pushed_->Open(&record_, SendFormat(width, height), nullptr);
  }

  int Pushed(int op, const char* command, kx::Variant* value) {
    return sender_->Process(op, (std::string("Player\\") + command).c_str(), value);
  }
  int SetFormat(const BitmapHeader& header, int32_t rate) {
    header_bytes_ = header.Bytes();
    kx::Variant value =
        kx::Variant::Array({kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(header_bytes_.data())),
                            kx::Variant::Int(rate)});
    return Pushed(kOpExecute, "SetFormat", &value);
  }
  // "PushData" of `frame`; the value afterwards in *answer.
  int Push(const std::vector<uint8_t>& frame, kx::Variant* answer = nullptr, size_t length = 0) {
    kx::Variant value = kx::Variant::Array(
        {kx::Variant::Int(static_cast<int32_t>(length != 0 ? length : frame.size())),
         kx::Variant::FromPointer(frame.data())});
    const int result = Pushed(kOpExecute, "PushData", &value);
    if (answer != nullptr) *answer = value;
    return result;
  }

  kx::ManualClock clock_{1000};
  ProcessSettings settings_;
  std::unique_ptr<EngineNode> sender_;
  std::unique_ptr<PushedVideoSource> pushed_;
  std::unique_ptr<VideoCaptureSource> capture_;
  VideoWindowRecord record_;
  std::array<uint8_t, kBitmapHeaderBytes> header_bytes_{};
};

}  // namespace morvelta::testing
