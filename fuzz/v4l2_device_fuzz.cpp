// A camera driver that answers from the input: the fake V4L2 device makes its own answer to
// every request (enumeration, formats, buffers, frames), then the input may turn a failure
// into a success or the other way round, or overwrite bytes of the answer. The engine lists
// the cameras, enumerates the formats, builds the graph, reads a few frames and tears down;
// nothing may read or write out of bounds, hang, or leave a buffer mapped.
//
// Input: a stream of instructions, one taken per answer: a byte below 0x80 leaves the answer;
// 0x80 | k: k % 4 == 0 flips the result; 1: the next byte is an offset and the one after a
// length, that many following bytes overwrite the answer there; 2: the next byte is an offset
// and the four after a 32-bit value written there; 3 leaves it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/media/video/capture/video_capture_device.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "platform/video/fake/fake_v4l2_device.h"
#include "platform/video/picture_layout.h"
#include "platform/video/v4l2_backend.h"

namespace {

constexpr uint32_t kFrameWaitMs = 10;
constexpr int kReads = 3;

class Answers {
 public:
  Answers(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int Rewrite(void* arg, size_t arg_size, int result) {
    uint8_t op = 0;
    if (!Take(&op) || (op & 0x80) == 0) return result;
    auto* bytes = static_cast<uint8_t*>(arg);
    switch ((op & 0x7F) % 4) {
      case 0:
        return result == 0 ? -1 : 0;
      case 1: {
        uint8_t offset = 0, length = 0;
        if (!Take(&offset) || !Take(&length)) return result;
        for (size_t i = 0; i < length; ++i) {
          uint8_t b = 0;
          if (!Take(&b)) break;
          if (offset + i < arg_size) bytes[offset + i] = b;
        }
        return result;
      }
      case 2: {
        uint8_t offset = 0;
        uint8_t value[4] = {};
        if (!Take(&offset)) return result;
        for (uint8_t& b : value) Take(&b);
        if (offset + sizeof value <= arg_size) std::memcpy(bytes + offset, value, sizeof value);
        return result;
      }
      default:
        return result;
    }
  }

 private:
  bool Take(uint8_t* out) {
    if (position_ >= size_) return false;
    *out = data_[position_++];
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

kx::FakeCamera FuzzCamera() {
  kx::FakeCamera camera;
  camera.node = "video0";
  camera.card = "Fuzz Cam";
  kx::FakeFormat i420;
  i420.fourcc = kx::V4l2FourCc('Y', 'U', '1', '2');
  i420.sizes = {kx::FakeSize::Discrete(352, 288), kx::FakeSize::Discrete(320, 240)};
  kx::FakeFormat yuyv;
  yuyv.fourcc = kx::V4l2FourCc('Y', 'U', 'Y', 'V');
  yuyv.sizes = {kx::FakeSize::Stepwise(160, 640, 16, 120, 480, 8)};
  kx::FakeFormat rgb;
  rgb.fourcc = kx::V4l2FourCc('B', 'G', 'R', '3');
  rgb.sizes = {kx::FakeSize::Discrete(320, 240)};
  camera.formats = {i420, yuyv, rgb};
  camera.line_padding = 16;
  camera.inputs = {{"Composite", V4L2_INPUT_TYPE_CAMERA}, {"Tuner", V4L2_INPUT_TYPE_TUNER}};
  camera.standards = {{V4L2_STD_PAL, "PAL"}, {V4L2_STD_NTSC_M, "NTSC-M"}};
  for (int i = 1; i <= 6; ++i) {
    kx::FakeFrame frame;
    frame.timestamp_us = i * 100'000;
    camera.frames.push_back(frame);
  }
  return camera;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The capture device reads one setting; it must not be the user's own store.
  std::string folder = (std::filesystem::temp_directory_path() / "fuzz_v4l2_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 0;
  ::setenv("MORVELTA_HKCU_DB", (folder + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (folder + "/hklm.sqlite").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::FakeV4l2Device fake;
  fake.AddCamera(FuzzCamera());
  fake.SetAutoDeliver(true);
  Answers answers(data, size);
  fake.SetAnswerHook([&answers](unsigned long, void* arg, size_t arg_size, int result) {
    return answers.Rewrite(arg, arg_size, result);
  });
  kx::V4l2Backend backend(fake, fake.folder());
  {
    morvelta::EngineNode source("FuzzSource", nullptr, nullptr, false);
    morvelta::VideoCaptureDevices devices(nullptr, backend);
    std::string name = "Fuzz Cam";
    if (devices.Names().Count() > 0) name = devices.Names().Get(0);
    morvelta::MediaFormat format;
    format.video_width = 320;
    format.video_height = 240;
    morvelta::VideoCaptureDevice device(&source, &devices, format);
    if (device.BuildGraph(name) == 0) {
      std::vector<uint8_t> frame(320 * 240 * 3 / 2);
      for (int i = 0; i < kReads; ++i) {
        device.frame_event().Wait(kFrameWaitMs);
        device.ReadFrame(frame.data(), nullptr, nullptr);
      }
      kx::Variant value;
      device.OnCommand(morvelta::kOpGet, "CameraPins", &value);
      device.OnCommand(morvelta::kOpGet, "CameraMode", &value);
    }
    device.Teardown();
  }
  fake.SetAnswerHook(nullptr);
  const kx::FakeCameraState state = fake.Inspect("video0");
  if (state.mapped_buffers != 0 || state.open_handles != 0) __builtin_trap();
  return 0;
}
