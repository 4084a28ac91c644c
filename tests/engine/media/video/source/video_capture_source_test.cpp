// A camera source on the synthetic camera: its device child, the frames it hands the send
// thread, its preview, and the capture-to-preview latency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/media/video/capture/video_capture_devices.h"
#include "engine/media/video/render/renderer_window_proc.h"
#include "platform/sys/system_clock.h"
#include "platform/video/block_code.h"
#include "platform/video/synthetic_camera_backend.h"
#include "tests/engine/media/video/source/source_fixture.h"

namespace morvelta::testing {
namespace {

constexpr uint32_t kFrameWaitMs = 5000;

class CaptureSourceTest : public SourceTest {
 protected:
  int Open(kx::CaptureBackend& backend, uint32_t width, uint32_t height,
           const KXRenderWindow* window) {
    devices_ = std::make_unique<VideoCaptureDevices>(nullptr, backend);
    capture_ = std::make_unique<VideoCaptureSource>("Camera", sender_.get(), clock_, settings_);
    record_ = VideoWindowRecord{window, nullptr, 0};
    return capture_->Open(&record_, SendFormat(width, height), devices_.get());
  }
  int Camera(int op, const char* command, kx::Variant* value) {
    return sender_->Process(op, (std::string("Camera\\VideoCapture\\") + command).c_str(), value);
  }
  void TearDown() override {
    capture_.reset();
    devices_.reset();
    SourceTest::TearDown();
  }

  std::unique_ptr<VideoCaptureDevices> devices_;
};

TEST_F(CaptureSourceTest, HandsTheCamerasFramesToTheSendThreadAndThePreview) {
  kx::SyntheticCameraOptions options;
  options.script_ms = {100, 200, 300};
  options.gated = true;
  kx::SyntheticCameraBackend camera(options);
  RecordingWindow window(320, 240);
  ASSERT_EQ(Open(camera, 320, 240, window.window()), 0);
  EXPECT_TRUE(capture_->opened());
  EXPECT_FALSE(capture_->IsKind(kKindVideoCapture));
  EXPECT_EQ(record_.procedure, &RendererWindowProc);
  EXPECT_EQ(capture_->GetWaitHandle(), &capture_->device()->frame_event());
  EXPECT_EQ(capture_->GetFrame(nullptr), nullptr);  // nothing connected

  kx::Variant name = kx::Variant::Bstr(kx::SyntheticCameraBackend::kDeviceName);
  ASSERT_EQ(Camera(kOpExecute, "Connect", &name), kNodeDone);
  ASSERT_EQ(name, kx::Variant::Int(0));
  for (uint16_t frame = 0; frame < 3; ++frame) {
    camera.AllowFrames(1);
    ASSERT_TRUE(capture_->GetWaitHandle()->Wait(kFrameWaitMs));
    int32_t rate = 0;
    const uint8_t* picture = capture_->GetFrame(&rate);
    ASSERT_NE(picture, nullptr);
    capture_->ReleaseFrame();
    if (frame == 0) continue;  // the half read first was not written yet
    kx::BlockCode code;
    ASSERT_TRUE(kx::ReadBlockCode(picture, 320, 240, 320, &code));
    EXPECT_EQ(code.counter, frame - 1);
    ASSERT_TRUE(ReadPresentedCode(window.last(), &code));
    EXPECT_EQ(code.counter, frame - 1);
  }
  EXPECT_EQ(window.presents(), 3);

  capture_->Close();
  EXPECT_FALSE(capture_->opened());
  EXPECT_EQ(capture_->device(), nullptr);
  EXPECT_EQ(capture_->GetWaitHandle(), nullptr);
  EXPECT_EQ(sender_->Process(kOpGet, "Camera\\Render\\GetCapability", &name), kNodeNoSuchNode);
}

TEST_F(CaptureSourceTest, AnUnusableSizeLeavesNothingOpen) {
  kx::SyntheticCameraBackend camera;
  EXPECT_EQ(Open(camera, 330, 240, nullptr), -1);
  EXPECT_FALSE(capture_->opened());
  EXPECT_EQ(capture_->device(), nullptr);
  EXPECT_EQ(capture_->renderer(), nullptr);
  kx::Variant value;
  EXPECT_EQ(Camera(kOpGet, "CurrentCamera", &value), kNodeNoSuchNode);
  EXPECT_EQ(sender_->Process(kOpExecute, "Camera\\Other", &value), kNodeUnknownCommand);
}

// How long after its capture a frame of the live synthetic camera is presented, read from the
// block code at present time: about one frame interval (the reader takes the half written
// before).
TEST_F(CaptureSourceTest, MeasuresTheCaptureToPreviewLatency) {
  kx::SyntheticCameraBackend camera;
  RecordingWindow window(320, 240);
  std::vector<int> latencies;
  std::mutex mutex;
  window.OnPresent([&](const PresentedPicture& picture) {
    kx::BlockCode code;
    if (!ReadPresentedCode(picture, &code)) return;
    const uint16_t now = static_cast<uint16_t>(kx::SystemClock::Get().NowMs());
    std::lock_guard<std::mutex> lock(mutex);
    latencies.push_back(static_cast<uint16_t>(now - code.time_ms));
  });
  ASSERT_EQ(Open(camera, 320, 240, window.window()), 0);
  kx::Variant fps = kx::Variant::Int(30);
  ASSERT_EQ(Camera(kOpSet, "CameraFPS", &fps), kNodeDone);
  kx::Variant name = kx::Variant::Bstr(kx::SyntheticCameraBackend::kDeviceName);
  ASSERT_EQ(Camera(kOpExecute, "Connect", &name), kNodeDone);
  ASSERT_EQ(name, kx::Variant::Int(0));
  // The send thread's part: wait, take the frame, show it.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(capture_->GetWaitHandle()->Wait(kFrameWaitMs));
    if (capture_->GetFrame(nullptr) != nullptr) capture_->ReleaseFrame();
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(latencies.size(), 20u);
  std::sort(latencies.begin(), latencies.end());
  const int median = latencies[latencies.size() / 2];
  RecordProperty("latency_median_ms", median);
  std::printf("capture-to-preview latency at 320x240, 30 fps: median %d ms, min %d ms, max %d ms\n",
              median, latencies.front(), latencies.back());
  // One frame interval and the time to draw; far less than a second in any case.
  EXPECT_LT(median, 500);
}

}  // namespace
}  // namespace morvelta::testing
