/*
 * Serves a software camera whose frames are drawn on demand. The backend holds one shared state
 * with the options, the script position and the drawn-frame counter, and gives it to the streams
 * it opens, so a second stream carries on where the first left off. A stream takes a new format
 * before AllocateBuffers, then Start; after that the reader waits on wait_handle and calls
 * Dequeue, which takes a time from the script or the clock and draws the picture into the stream's
 * single buffer.
 */
#include "platform/video/synthetic_camera_backend.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/sys/event.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/unique_fd.h"
#include "platform/video/picture_layout.h"
#include "platform/video/synthetic_picture.h"

namespace kx {

// Held through shared_ptr by the backend and its streams, so a stream stays usable after the
// backend is gone.
struct SyntheticCameraBackend::State {
  explicit State(SyntheticCameraOptions o) : options(std::move(o)) {
    if (options.clock == nullptr) options.clock = &SystemClock::Get();
    // Without gating the allowance equals the script length: a script of three times starts with
    // three allowed frames, and each scripted dequeue uses up one of both.
    if (!options.gated) allowed = options.script_ms.size();
    UpdateReady();
  }

  // Under `mutex`.
  void UpdateReady() {
    // The event is set while a scripted frame could be taken now and cleared otherwise, so it has
    // to be recomputed after each change of `next` or `allowed`.
    if (next < options.script_ms.size() && allowed > 0) {
      ready.Set();
    } else {
      ready.Reset();
    }
  }

  SyntheticCameraOptions options;
  // Atomic rather than guarded, because live streams count frames without taking the mutex.
  std::atomic<uint32_t> drawn{0};
  std::mutex mutex;
  size_t next = 0;
  size_t allowed = 0;
  Event ready{Event::Mode::kManualReset, false};
};

namespace {

constexpr char kPathPrefix[] = "synthetic:";
constexpr int kMainDevice = 0;
constexpr int kDuplicateDevice = 1;
constexpr int kNonCaptureDevice = 2;

constexpr uint32_t kFourCcs[] = {V4l2FourCc('Y', 'U', '1', '2'), V4l2FourCc('Y', 'U', 'Y', 'V'),
                                 V4l2FourCc('B', 'G', 'R', '3')};
constexpr const char* kDescriptions[] = {"Planar YUV 4:2:0", "YUYV 4:2:2", "24-bit BGR 8-8-8"};
struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}};
constexpr uint32_t kRates[] = {30, 25, 20, 15, 10, 5};
constexpr int64_t k100nsPerMs = 10'000;

class SyntheticStream final : public CaptureStream {
 public:
  explicit SyntheticStream(std::shared_ptr<SyntheticCameraBackend::State> state)
      : state_(std::move(state)),
        timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    // The members are already initialised here, so the picture matches the default in format_ and
    // FrameBytes is valid even if SetFormat is not called.
    picture_.SetFormat(format_.fourcc, static_cast<int>(format_.width),
                       static_cast<int>(format_.height));
  }

  bool Describe(CaptureDescription* out) override {
    *out = CaptureDescription{};
    for (size_t f = 0; f < std::size(kFourCcs); ++f) {
      CapturePixelFormat format;
      format.fourcc = kFourCcs[f];
      format.description = kDescriptions[f];
      for (const Size& size : kSizes) {
        CaptureSizeRange range;
        range.min_width = range.max_width = size.width;
        range.min_height = range.max_height = size.height;
        // Intervals are seconds per frame as a fraction, so 25 frames per second is stored as
        // 1/25.
        for (uint32_t rate : kRates) range.intervals.push_back({1, rate});
        format.sizes.push_back(std::move(range));
      }
      out->formats.push_back(std::move(format));
    }
    out->inputs.push_back(CaptureInput{"Camera 1", CaptureInputType::kCamera});
    return true;
  }

  bool SetFormat(uint32_t fourcc, uint32_t width, uint32_t height) override {
    const bool offered =
        std::find(std::begin(kFourCcs), std::end(kFourCcs), fourcc) != std::end(kFourCcs) &&
        std::any_of(std::begin(kSizes), std::end(kSizes),
                    [&](const Size& s) { return s.width == width && s.height == height; });
    // The offer is tested first, so a refused request leaves both picture_ and format_ as they
    // were.
    if (!offered ||
        !picture_.SetFormat(fourcc, static_cast<int>(width), static_cast<int>(height))) {
      return false;
    }
    format_.fourcc = fourcc;
    format_.width = width;
    format_.height = height;
    format_.bytes_per_line = width * LineBytesPerPixel(fourcc);
    format_.size_image = static_cast<uint32_t>(picture_.FrameBytes());
    return true;
  }

  bool GetFormat(CaptureFormat* out) override {
    *out = format_;
    return true;
  }

  bool SetFrameRate(int frames_per_second) override {
    // A request for 60 becomes 30 and one for 1 becomes 5, which also keeps the divisor in
    // ArmTimer away from zero.
    rate_.store(std::clamp(frames_per_second, SyntheticCameraBackend::kMinFramesPerSecond,
                           SyntheticCameraBackend::kMaxFramesPerSecond));
    if (streaming_.load()) ArmTimer();
    return true;
  }

  bool SelectInput(int index) override { return index == 0; }
  int CurrentInput() override { return 0; }
  bool SelectStandard(uint64_t) override { return false; }
  bool CurrentStandard(uint64_t*) override { return false; }

  bool AllocateBuffers(uint32_t count) override {
    if (count == 0) return false;
    // One buffer serves whatever count was asked, sized for the format in force now.
    frame_.assign(picture_.FrameBytes(), 0);
    return true;
  }
  void FreeBuffers() override { frame_.clear(); }

  bool Start() override {
    if (frame_.empty() || !timer_.valid()) return false;
    streaming_.store(true);
    if (scripted()) return true;
    return ArmTimer();
  }

  void Stop() override {
    streaming_.store(false);
    const itimerspec off{};
    ::timerfd_settime(timer_.get(), 0, &off, nullptr);
  }

  WaitHandle wait_handle() override {
    if (scripted()) return WaitHandle::Of(state_->ready);
    return WaitHandle::Readiness(timer_.get(), POLLIN);
  }

  DequeueResult Dequeue(CaptureFrame* frame) override {
    if (!streaming_.load() || frame_.empty()) return DequeueResult::kNone;
    int64_t time_ms = 0;
    if (scripted()) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->next >= state_->options.script_ms.size() || state_->allowed == 0) {
        state_->UpdateReady();
        return DequeueResult::kNone;
      }
      time_ms = state_->options.script_ms[state_->next++];
      --state_->allowed;
      state_->UpdateReady();
    } else {
      uint64_t expirations = 0;
      // One read returns the number of expirations since the last one and resets it, so a reader
      // that wakes after three ticks gets one frame, not three. With no tick pending the
      // non-blocking read fails with EAGAIN.
      if (::read(timer_.get(), &expirations, sizeof expirations) != sizeof expirations) {
        return errno == EAGAIN ? DequeueResult::kNone : DequeueResult::kFailed;
      }
      time_ms = state_->options.clock->Now().count();
    }
    const uint32_t index = state_->drawn.fetch_add(1);
    // The code holds the low 16 bits of both numbers: a time of 70000 ms is written as 4464, while
    // the timestamp below keeps the full value.
    picture_.Draw(index, BlockCode{static_cast<uint16_t>(index), static_cast<uint16_t>(time_ms)},
                  frame_.data());
    frame->index = 0;
    // The data points into frame_, so the next Dequeue overwrites it and FreeBuffers or
    // AllocateBuffers ends its validity.
    frame->data = frame_.data();
    frame->bytes = frame_.size();
    frame->timestamp_100ns = time_ms * k100nsPerMs;
    return DequeueResult::kFrame;
  }

  bool Requeue(int index) override { return index == 0; }

 private:
  bool scripted() const { return !state_->options.script_ms.empty(); }

  bool ArmTimer() {
    // At 30 frames per second this is 33,333,333 ns; at the lowest rate of 5 it is 200,000,000 ns,
    // still below the one second that tv_nsec must not reach.
    const long interval_ns = 1'000'000'000L / rate_.load();
    itimerspec timing{};
    timing.it_interval.tv_nsec = interval_ns;
    timing.it_value.tv_nsec = interval_ns;
    return ::timerfd_settime(timer_.get(), 0, &timing, nullptr) == 0;
  }

  std::shared_ptr<SyntheticCameraBackend::State> state_;
  UniqueFd timer_;
  CaptureFormat format_{V4l2FourCc('Y', 'U', '1', '2'), 320, 240, 320, 320 * 240 * 3 / 2};
  SyntheticPicture picture_;
  std::vector<uint8_t> frame_;
  std::atomic<int> rate_{SyntheticCameraBackend::kMaxFramesPerSecond};
  std::atomic<bool> streaming_{false};
};

}  // namespace

SyntheticCameraBackend::SyntheticCameraBackend(SyntheticCameraOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

SyntheticCameraBackend::~SyntheticCameraBackend() = default;

int SyntheticCameraBackend::ListDevices(std::vector<CaptureDeviceEntry>* out) {
  out->clear();
  const auto path = [](int n) { return std::string(kPathPrefix) + std::to_string(n); };
  out->push_back({path(kMainDevice), kDeviceName, true});
  if (state_->options.non_capture_device) {
    out->push_back({path(kNonCaptureDevice), kNonCaptureName, false});
  }
  if (state_->options.duplicate_device) out->push_back({path(kDuplicateDevice), kDeviceName, true});
  return 0;
}

std::unique_ptr<CaptureStream> SyntheticCameraBackend::Open(const std::string& path) {
  const auto path_of = [](int n) { return std::string(kPathPrefix) + std::to_string(n); };
  // The non-capture node is listed but cannot be opened.
  const bool known = path == path_of(kMainDevice) ||
                     (state_->options.duplicate_device && path == path_of(kDuplicateDevice));
  if (!known) return nullptr;
  return std::make_unique<SyntheticStream>(state_);
}

void SyntheticCameraBackend::AllowFrames(int count) {
  // A negative count would turn into a huge allowance in the cast below.
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->allowed += static_cast<size_t>(count);
  state_->UpdateReady();
}

uint32_t SyntheticCameraBackend::frames_drawn() const { return state_->drawn.load(); }

}  // namespace kx
