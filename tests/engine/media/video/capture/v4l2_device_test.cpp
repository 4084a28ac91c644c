// A real camera through libv4l2, where the machine has one: listed, opened in its best format
// for 320x240, thirty frames read, torn down. Elsewhere the test reports itself skipped.
#include <glob.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/media/video/capture/video_capture_device.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "platform/video/v4l2_backend.h"
#include "platform/video/v4l2_calls.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int kFrames = 30;
constexpr uint32_t kFrameWaitMs = 3000;

// The struct is zeroed and then freed on both outcomes, so a failed glob leaks nothing. A match
// only says that a node exists, not that it can capture.
bool HaveVideoNodes() {
  glob_t found{};
  const bool any = ::glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

using V4l2DeviceTest = ConfigStoreTest;

TEST_F(V4l2DeviceTest, ReadsThirtyFramesFromTheFirstCamera) {
  if (!HaveVideoNodes()) GTEST_SKIP() << "no /dev/video* on this machine";
  kx::V4l2Backend backend(kx::LibV4l2Calls::Get());
  VideoCaptureDevices devices(nullptr, backend);
  kx::Variant names;
  ASSERT_EQ(devices.Process(kOpGet, "VideoCaptureList", &names), kNodeDone);
  // Video nodes can also belong to devices without video capture, so an empty list is a second
  // reason to skip, not a failure.
  if (names.array().empty()) GTEST_SKIP() << "no node here can capture video";

  EngineNode source("RealCameraSource", nullptr, nullptr, true);
  MediaFormat format;
  format.video_width = 320;
  format.video_height = 240;
  // The device is given pointers to the source and the device list, so it is declared after them
  // and destroyed before them.
  VideoCaptureDevice device(&source, &devices, format);
  ASSERT_EQ(device.BuildGraph(names.array()[0].bstr()), 0) << names.array()[0].bstr();
  std::vector<uint8_t> frame(320 * 240 * 3 / 2);
  for (int i = 0; i < kFrames; ++i) {
    // Each frame has its own time limit, so a slow camera passes as long as no single gap exceeds
    // three seconds.
    ASSERT_TRUE(device.frame_event().Wait(kFrameWaitMs)) << "frame " << i;
    ASSERT_EQ(device.ReadFrame(frame.data(), nullptr, nullptr), 0);
  }
  device.Teardown();
  EXPECT_EQ(device.stage(), 0);
}

}  // namespace
}  // namespace morvelta::testing
