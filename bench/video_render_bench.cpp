// The renderer's draw and the capture path against libyuv doing the same job in the same run.
// Compare each Ours/... line with its Libyuv/... line; the ratio is what we track. Our side
// does more: the renderer adjusts saturation and quantises the luma, the capture path copies
// each frame into the mapping and hands the picture to both the encoder and the preview.

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/capture/frame_grabber.h"
#include "engine/media/video/capture/frame_mapping.h"
#include "engine/media/video/capture/video_capture_device.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "engine/media/video/render/gdi_renderer.h"
#include "engine/media/video/source/capture_converter.h"
#include "platform/sys/manual_clock.h"
#include "platform/video/fake/fake_v4l2_device.h"
#include "platform/video/picture_layout.h"
#include "platform/video/v4l2_backend.h"

namespace {

using morvelta::VideoFormat;
using morvelta::VideoFormatId;

std::vector<uint8_t> RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A window that takes the picture without copying it: only the engine's work is timed.
struct NullWindow {
  KXRenderWindow window{&NullWindow::Size, &NullWindow::Present, nullptr};
  static void Size(void*, int* width, int* height) {
    *width = 640;
    *height = 480;
  }
  static int Present(void*, const uint8_t* pixels, int, int, int) {
    benchmark::DoNotOptimize(pixels);
    return 0;
  }
};

void Ours_Draw320x240Into640x480(benchmark::State& state) {
  kx::ManualClock clock;
  morvelta::ProcessSettings settings;  // saturation 120: the adjustment runs
  morvelta::EngineNode owner("Owner", nullptr, nullptr, false);
  morvelta::GdiRenderer renderer(&owner, clock, settings);
  std::vector<uint8_t> frame = RandomBytes(320 * 240 * 3 / 2);
  NullWindow window;
  renderer.Init(&window.window, frame.data(), VideoFormat(nullptr, VideoFormatId::kI420, 240, 320));
  for (auto _ : state) {
    std::lock_guard<kx::CriticalSection> lock(renderer.lock());
    renderer.MarkHoldingFrame();
    benchmark::DoNotOptimize(renderer.Draw(&window.window));
  }
}
BENCHMARK(Ours_Draw320x240Into640x480);

// The receiver's case: a 640x480 picture into a window of its size, no resize.
void Ours_Draw640x480(benchmark::State& state) {
  kx::ManualClock clock;
  morvelta::ProcessSettings settings;  // saturation 120: the adjustment runs
  morvelta::EngineNode owner("Owner", nullptr, nullptr, false);
  morvelta::GdiRenderer renderer(&owner, clock, settings);
  std::vector<uint8_t> frame = RandomBytes(640 * 480 * 3 / 2);
  NullWindow window;
  renderer.Init(&window.window, frame.data(), VideoFormat(nullptr, VideoFormatId::kI420, 480, 640));
  for (auto _ : state) {
    std::lock_guard<kx::CriticalSection> lock(renderer.lock());
    renderer.MarkHoldingFrame();
    benchmark::DoNotOptimize(renderer.Draw(&window.window));
  }
}
BENCHMARK(Ours_Draw640x480);

void Libyuv_I420ToARGB640x480(benchmark::State& state) {
  const std::vector<uint8_t> frame = RandomBytes(640 * 480 * 3 / 2);
  std::vector<uint8_t> argb(640 * 480 * 4);
  const uint8_t* y = frame.data();
  const uint8_t* u = y + 640 * 480;
  const uint8_t* v = u + 640 * 480 / 4;
  for (auto _ : state) {
    libyuv::I420ToARGB(y, 640, u, 320, v, 320, argb.data(), 640 * 4, 640, -480);
    benchmark::DoNotOptimize(argb.data());
  }
}
BENCHMARK(Libyuv_I420ToARGB640x480);

void Libyuv_I420ToARGBAndScale(benchmark::State& state) {
  const std::vector<uint8_t> frame = RandomBytes(320 * 240 * 3 / 2);
  std::vector<uint8_t> argb(320 * 240 * 4), scaled(640 * 480 * 4);
  const uint8_t* y = frame.data();
  const uint8_t* u = y + 320 * 240;
  const uint8_t* v = u + 320 * 240 / 4;
  for (auto _ : state) {
    libyuv::I420ToARGB(y, 320, u, 160, v, 160, argb.data(), 320 * 4, 320, -240);
    libyuv::ARGBScale(argb.data(), 320 * 4, 320, 240, scaled.data(), 640 * 4, 640, 480,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(scaled.data());
  }
}
BENCHMARK(Libyuv_I420ToARGBAndScale);

// The capture path without its threads: the grabber's copy of a YUY2 640x480 frame into the
// mapping, then what ReadFrame does: convert the other half and cut its centre 320x240 as
// I420, copy it to the encoder's and the preview's buffers, flip the half.
void Ours_CapturePathYuy2_640x480To320x240(benchmark::State& state) {
  const std::vector<uint8_t> frame = RandomBytes(640 * 480 * 2);
  morvelta::FrameGrabber grabber;
  grabber.SetFormat({VideoFormatId::kYuy2, 640, 480, 640 * 2, false});
  grabber.SetRate(morvelta::capture::kMaxRateLimit);
  std::vector<uint8_t> mapping(morvelta::capture::FrameMappingBytes(grabber.frame_size()));
  std::timed_mutex mutex;
  kx::Event event(kx::Event::Mode::kAutoReset, false);
  uint32_t frame_size = 0;
  grabber.CreateMapping(mapping, mutex, event, &frame_size);
  morvelta::CaptureConverter converter;
  morvelta::BitmapHeader header;
  VideoFormat(nullptr, VideoFormatId::kYuy2, 480, 640).ToBitmapHeader(&header);
  converter.SetInput(header);
  converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 240, 320), 5);
  std::vector<uint8_t> encoder(320 * 240 * 3 / 2), preview(encoder.size());
  int64_t time = 0;
  for (auto _ : state) {
    time += 400'000;
    grabber.OnSample(frame.data(), frame.size(), time);
    std::lock_guard<std::timed_mutex> lock(mutex);
    const bool second = mapping[0] & 1;
    if (converter.Convert(mapping.data() + 10 + (second ? 0 : frame_size))) {
      const auto picture = converter.GetOutput();
      std::memcpy(encoder.data(), picture.data(), picture.size());
      std::memcpy(preview.data(), picture.data(), picture.size());
    }
    mapping[0] ^= 1;
    benchmark::DoNotOptimize(encoder.data());
  }
}
BENCHMARK(Ours_CapturePathYuy2_640x480To320x240);

// The same through a capture device on a scripted camera: the capture thread dequeues each
// frame and the reader waits for it, so a thread hand-over is timed too.
void Ours_CapturePathThroughDevice(benchmark::State& state) {
  kx::FakeV4l2Device fake;
  kx::FakeCamera camera;
  camera.card = "Bench";
  kx::FakeFormat yuyv;
  yuyv.fourcc = kx::V4l2FourCc('Y', 'U', 'Y', 'V');
  yuyv.sizes = {kx::FakeSize::Discrete(640, 480)};
  camera.formats = {yuyv};
  constexpr int kFrames = 1 << 16;
  camera.frames.resize(kFrames);
  for (int i = 0; i < kFrames; ++i) camera.frames[i].timestamp_us = (int64_t{i} + 1) * 40000;
  fake.AddCamera(camera);
  kx::V4l2Backend backend(fake, fake.folder());
  morvelta::EngineNode source("Source", nullptr, nullptr, false);
  morvelta::VideoCaptureDevices devices(nullptr, backend);
  morvelta::MediaFormat format;
  morvelta::VideoCaptureDevice device(&source, &devices, format);
  if (device.BuildGraph("Bench") != 0) {
    state.SkipWithError("the scripted camera did not start");
    return;
  }
  kx::Variant limit = kx::Variant::Int(morvelta::capture::kMaxRateLimit);
  device.OnCommand(morvelta::kOpSet, "CaptureFPS", &limit);
  std::vector<uint8_t> encoder(320 * 240 * 3 / 2), preview(encoder.size());
  for (auto _ : state) {
    if (fake.Deliver("video0") != 1) {
      state.SkipWithError("the script ran out");
      break;
    }
    device.frame_event().Wait(1000);
    device.ReadFrame(encoder.data(), preview.data(), nullptr);
  }
  device.Teardown();
}
BENCHMARK(Ours_CapturePathThroughDevice)->Iterations(2000);

void Libyuv_Yuy2ToI420AndCrop(benchmark::State& state) {
  const std::vector<uint8_t> frame = RandomBytes(640 * 480 * 2);
  std::vector<uint8_t> full(640 * 480 * 3 / 2), out(320 * 240 * 3 / 2);
  uint8_t* y = full.data();
  uint8_t* u = y + 640 * 480;
  uint8_t* v = u + 640 * 480 / 4;
  for (auto _ : state) {
    libyuv::YUY2ToI420(frame.data(), 640 * 2, y, 640, u, 320, v, 320, 640, 480);
    libyuv::I420Copy(y + 120 * 640 + 160, 640, u + 60 * 320 + 80, 320, v + 60 * 320 + 80, 320,
                     out.data(), 320, out.data() + 320 * 240, 160, out.data() + 320 * 240 * 5 / 4,
                     160, 320, 240);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Libyuv_Yuy2ToI420AndCrop);

}  // namespace

BENCHMARK_MAIN();
