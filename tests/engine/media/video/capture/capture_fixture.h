#pragma once

// A capture device under a source node with its own store, on a fake V4L2 device (or any
// backend a test gives), and helpers to read the frames it delivers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/media/video/capture/video_capture_device.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "platform/video/block_code.h"
#include "platform/video/fake/fake_v4l2_device.h"
#include "platform/video/v4l2_backend.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {

inline constexpr uint32_t kFrameWaitMs = 5000;

class CaptureTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    source_ = std::make_unique<EngineNode>("CaptureSource", nullptr, nullptr, true);
    ASSERT_FALSE(fake_.folder().empty());
  }
  void TearDown() override {
    device_.reset();
    devices_.reset();
    source_.reset();
    ConfigStoreTest::TearDown();
  }

  // The device list on the fake device (or on `backend`), and a device for w x h.
  void MakeDevice(int width = 320, int height = 240, kx::CaptureBackend* backend = nullptr) {
    // The node name is free again only once the earlier device is gone.
    device_.reset();
    devices_ = std::make_unique<VideoCaptureDevices>(nullptr, backend ? *backend : backend_);
    MediaFormat format;
    format.video_width = static_cast<uint32_t>(width);
    format.video_height = static_cast<uint32_t>(height);
    width_ = width;
    height_ = height;
    device_ = std::make_unique<VideoCaptureDevice>(source_.get(), devices_.get(), format);
  }

  int Command(int op, const char* command, kx::Variant* value) {
    return source_->Process(op, (std::string("VideoCapture\\") + command).c_str(), value);
  }
  int Connect(const std::string& name) {
    kx::Variant value = kx::Variant::Bstr(name);
    EXPECT_EQ(Command(kOpExecute, "Connect", &value), kNodeDone);
    return value.type() == kx::VT_INT ? value.int_val() : 99;
  }

  // One ReadFrame into an I420 buffer of the send size; its block code when it has one.
  std::optional<kx::BlockCode> ReadCode(int32_t* rate = nullptr) {
    std::vector<uint8_t> frame(static_cast<size_t>(width_) * height_ * 3 / 2, 0);
    if (device_->ReadFrame(frame.data(), nullptr, rate) != 0) return std::nullopt;
    kx::BlockCode code;
    if (!kx::ReadBlockCode(frame.data(), width_, height_, width_, &code)) return std::nullopt;
    return code;
  }

  bool WaitFrame() { return device_->frame_event().Wait(kFrameWaitMs); }

  kx::FakeV4l2Device fake_;
  kx::V4l2Backend backend_{fake_, fake_.folder()};
  std::unique_ptr<EngineNode> source_;
  std::unique_ptr<VideoCaptureDevices> devices_;
  std::unique_ptr<VideoCaptureDevice> device_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace morvelta::testing
