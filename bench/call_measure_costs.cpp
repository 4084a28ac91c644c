/*
 * Measures the thread CPU time of two jobs, drawing a synthetic camera picture and rendering a
 * frame to a preview window that discards it. The camera job runs first and leaves its last
 * picture in the buffer that the preview job then draws. If a setup step fails, the costs measured
 * so far are returned and the rest keep their defaults.
 */
#include "bench/call_measure_costs.h"

#include <time.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/render/gdi_renderer.h"
#include "platform/sys/system_clock.h"
#include "platform/video/picture_layout.h"
#include "platform/video/synthetic_picture.h"

namespace kx::bench {
namespace {

constexpr int kWarmUpPictures = 10;
constexpr int kTimedPictures = 200;

// Counts only the time the calling thread spends running, so waiting, and work done on other
// threads, is not included.
double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Thread CPU time per call of `step`, after a few calls not timed.
template <typename Step>
double CpuMsPerCall(Step step) {
  for (int i = 0; i < kWarmUpPictures; ++i) step(i);
  const double start = ThreadCpuMs();
  // Indexes continue after the warm-up, so timed steps get 10 to 209 and none repeats.
  for (int i = 0; i < kTimedPictures; ++i) step(kWarmUpPictures + i);
  return (ThreadCpuMs() - start) / kTimedPictures;
}

// A window of the preview's size that takes every picture without looking at it: kxclient's
// reading of the picture is timed in the call itself.
struct QuietWindow {
  static void Size(void* user, int* width, int* height) {
    const auto* self = static_cast<const QuietWindow*>(user);
    *width = self->width;
    *height = self->height;
  }
  static int Present(void*, const uint8_t*, int, int, int) { return 0; }
  int width = 0;
  int height = 0;
  // Holds the address of this object, which Size casts back to reach the dimensions. A copy would
  // still point at the original, so use the object in place.
  KXRenderWindow window{&QuietWindow::Size, &QuietWindow::Present, this};
};

}  // namespace

MeasurementCosts TimeMeasurementCosts(int width, int height) {
  MeasurementCosts costs;
  SyntheticPicture camera;
  if (!camera.SetFormat(V4l2FourCc('Y', 'U', '1', '2'), width, height)) return costs;
  std::vector<uint8_t> frame(camera.FrameBytes());
  costs.camera_draw_ms = CpuMsPerCall([&](int index) {
    camera.Draw(static_cast<uint32_t>(index),
                BlockCode{static_cast<uint16_t>(index), static_cast<uint16_t>(index)},
                frame.data());
  });

  morvelta::ProcessSettings settings;
  morvelta::EngineNode owner("Source", nullptr, nullptr, false);
  morvelta::GdiRenderer renderer(&owner, SystemClock::Get(), settings);
  std::vector<uint8_t> preview(frame.size());
  QuietWindow window;
  window.width = width;
  window.height = height;
  if (renderer.Init(
          &window.window, preview.data(),
          morvelta::VideoFormat(nullptr, morvelta::VideoFormatId::kI420, height, width)) != 0) {
    return costs;
  }
  costs.preview_draw_ms = CpuMsPerCall([&](int) {
    // The lock is taken anew for each picture, so its cost is part of the result.
    std::lock_guard<kx::CriticalSection> lock(renderer.lock());
    renderer.DrawFrame(frame, preview, &window.window);
  });
  return costs;
}

}  // namespace kx::bench
