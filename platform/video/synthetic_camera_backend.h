#pragma once

// SyntheticCameraBackend: the test camera, one device "Test Camera" offering I420 (YU12),
// YUYV and BGR24 at 160x120, 176x144, 320x240, 352x288 and 640x480, 5 to 30 frames per
// second. Its frames are colour bars with the block code (synthetic_picture.h), drawn on the
// capture thread when it dequeues them.
//
// Two ways to pace them. Live: a timer at the requested rate, each frame stamped with the
// injected clock's time. Scripted: the frames carry the given capture times and are ready one
// after another (with `gated`, only as many as AllowFrames released), for unit tests that
// need exact timestamps. The frame counter and the script position belong to the backend, so
// they go on across reconnects.
//
// Threads: ListDevices, Open, AllowFrames and the counters from any thread; streams as
// CaptureStream.

#include <memory>
#include <vector>

#include "platform/sys/clock.h"
#include "platform/video/capture_backend.h"

namespace kx {

struct SyntheticCameraOptions {
  // The live frames' clock; the system clock when null.
  const Clock* clock = nullptr;
  // Capture times in ms of scripted frames; empty: live frames.
  std::vector<int64_t> script_ms;
  bool gated = false;
  // For the listing tests: a second device with the same name, and a node that cannot
  // capture.
  bool duplicate_device = false;
  bool non_capture_device = false;
};

class SyntheticCameraBackend final : public CaptureBackend {
 public:
  static constexpr char kDeviceName[] = "Test Camera";
  static constexpr char kNonCaptureName[] = "Test Camera Metadata";
  static constexpr int kMinFramesPerSecond = 5;
  static constexpr int kMaxFramesPerSecond = 30;

  struct State;

  explicit SyntheticCameraBackend(SyntheticCameraOptions options = {});
  ~SyntheticCameraBackend() override;

  int ListDevices(std::vector<CaptureDeviceEntry>* out) override;
  std::unique_ptr<CaptureStream> Open(const std::string& path) override;

  // Releases `count` more scripted frames of a gated script.
  void AllowFrames(int count);
  // Frames drawn so far (every device of this backend).
  uint32_t frames_drawn() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kx
