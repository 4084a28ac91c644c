/*
 * Runs one camera from lookup to finished pictures. BuildGraph tears down what was there, lists
 * the camera's formats, picks one and lets ConnectDevice open the stream, settle the format, make
 * the mapping and start the capture thread. That thread feeds dequeued frames to the grabber,
 * which fills one half of the mapping while ReadFrame converts the other. The device lock covers
 * setup and settings, the mapping mutex covers the mapping and the converter; where both are held,
 * the device lock comes first. Teardown undoes the steps in an order that stops the writers before
 * their memory goes.
 */
#include "engine/media/video/capture/video_capture_device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/media/video/capture/analog_standards.h"
#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/capture/frame_mapping.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// An oversized side becomes -1 instead of being cast, and SelectFormat later refuses it.
int32_t RequestedSide(uint32_t side) {
  return side > static_cast<uint32_t>(kMaxPictureSide) ? -1 : static_cast<int32_t>(side);
}

// Whether a stepwise or discrete range offers `size` in one direction (a step of 0 offers
// only the minimum).
bool Offers(uint32_t size, uint32_t min, uint32_t max, uint32_t step) {
  // The minimum is tested first, so the unsigned subtraction cannot wrap. With a range of 160 to
  // 640 in steps of 16, 352 is offered (192 is a multiple of 16) and 360 is not.
  if (size < min || size > max) return false;
  return step == 0 ? size == min : (size - min) % step == 0;
}

bool IsRgb(VideoFormatId id) { return id == VideoFormatId::kRgb24 || id == VideoFormatId::kRgb32; }

// A broken driver may report a ready stream that never has a frame: after this many empty
// dequeues in a row the capture thread rests a little.
constexpr int kEmptyDequeuesBeforeRest = 64;
constexpr uint32_t kRestMs = 10;

}  // namespace

// Each setting has its default before its load, so a value that cannot be loaded leaves that
// default in place. The camera is not opened here; that waits for BuildGraph.
VideoCaptureDevice::VideoCaptureDevice(EngineNode* source, VideoCaptureDevices* devices,
                                       const MediaFormat& send_format)
    : EngineNode(kNodeName, source, nullptr, /*own_key=*/false),
      devices_(devices),
      requested_width_(RequestedSide(send_format.video_width)),
      requested_height_(RequestedSide(send_format.video_height)),
      frame_rate_(capture::kDefaultFrameRate) {
  kx::Variant number = kx::Variant::I4(0);
  if (LoadValue(config::kVideoChannel, &number) == 0) channel_ = number.int_val();
  number = kx::Variant::UI4(0);
  if (LoadValue(config::kVideoMode, &number) == 0) {
    // The mode is a set of bits; the cast back to unsigned keeps a set top bit as it was.
    video_mode_ = static_cast<uint32_t>(number.int_val());
  }
  number = kx::Variant::Int(0);
  if (LoadValue(config::kVideoFrameRate, &number) == 0) frame_rate_ = number.int_val();
  if (frame_rate_ < capture::kMinStoredFrameRate || frame_rate_ > capture::kMaxStoredFrameRate) {
    frame_rate_ = capture::kDefaultFrameRate;
  }
  kx::Variant name = kx::Variant::Bstr("");
  if (LoadValue(config::kVideoDeviceName, &name) == 0) SetText(name.bstr());
}

// Teardown takes the same lock again on this thread, as BuildGraph's helpers do, so the lock has
// to be re-entrant. The four values are saved after Teardown, which does not change them.
VideoCaptureDevice::~VideoCaptureDevice() {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  Teardown();
  SaveValue(config::kVideoChannel, kx::Variant::I4(channel_));
  SaveValue(config::kVideoMode, kx::Variant::UI4(video_mode_));
  SaveValue(config::kVideoFrameRate, kx::Variant::Int(frame_rate_));
  SaveValue(config::kVideoDeviceName, kx::Variant::Bstr(text()));
  StopAndJoin();
}

// Waits for a BuildGraph or Teardown in progress on another thread, so the stage seen is not one
// from the middle of a build. The getters below wait in the same way.
int VideoCaptureDevice::stage() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return stage_;
}

int32_t VideoCaptureDevice::channel() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return channel_;
}

uint32_t VideoCaptureDevice::video_mode() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return video_mode_;
}

int32_t VideoCaptureDevice::frame_rate() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return frame_rate_;
}

bool VideoCaptureDevice::IsKind(int kind) const { return kind == kKindVideoCapture; }

// A value that is missing or cannot be read counts as false, and the key is opened without being
// created.
bool VideoCaptureDevice::ReadInvertUv() const {
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration,
                      /*read_only=*/true, /*create=*/false);
  int32_t value = 0;
  return key.GetValue(&value, sizeof value, ConfigKey::kNumber, config::kInvertUv) > 0 &&
         value != 0;
}

int VideoCaptureDevice::EnumFormats(std::string_view device_name) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  // Cleared before anything can fail, so after -1 the list is empty rather than that of an earlier
  // camera.
  formats_.Clear();
  description_ = kx::CaptureDescription{};
  if (devices_ == nullptr) return -1;
  const std::string path = devices_->GetFilter(device_name);
  if (path.empty()) return -1;
  // This stream serves the description alone and is closed on return, before ConnectDevice opens
  // the camera again.
  std::unique_ptr<kx::CaptureStream> probe = devices_->backend().Open(path);
  if (probe == nullptr || !probe->Describe(&description_)) return -1;
  // Kept in a member because CreateMapping must translate the settled format with the same setting
  // as this list.
  invert_uv_ = ReadInvertUv();

  for (const kx::CapturePixelFormat& format : description_.formats) {
    const VideoFormatId id = VideoFormatIdFromFourCc(format.fourcc, invert_uv_);
    VideoFormatInfo info;
    // An unknown format is still listed, with 0 bits and therefore an image size of 0.
    const uint32_t bits = LookUpVideoFormat(id, &info) ? info.bits_per_pixel : 0;
    for (const kx::CaptureSizeRange& range : format.sizes) {
      for (const capture::CaptureSize& size : capture::kCaptureSizes) {
        const auto w = static_cast<uint32_t>(size.width), h = static_cast<uint32_t>(size.height);
        if (!Offers(w, range.min_width, range.max_width, range.step_width) ||
            !Offers(h, range.min_height, range.max_height, range.step_height)) {
          continue;
        }
        CaptureMediaType type;
        type.fourcc = format.fourcc;
        type.width = size.width;
        type.height = size.height;
        type.bit_count = static_cast<uint16_t>(bits);
        // Lines are rounded up to whole 32-bit words: 176x144 at 24 bits gives 528 bytes a line
        // and 76,032 in all.
        type.image_size = (w * bits + 31) / 32 * 4 * h;
        // When Add refuses an entry the listing ends with the entries it has, and still counts as
        // a success.
        if (formats_.Add(type, invert_uv_) != 0) return 0;
      }
    }
  }
  return 0;
}

// The order of preference outranks the fit: a much larger size in an earlier format wins over an
// exact one in a later format. The size test also refuses the -1 that RequestedSide gives.
int VideoCaptureDevice::SelectFormat(int32_t width, int32_t height) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  if (width <= 0 || height <= 0 || width % capture::kSizeGranule != 0 ||
      height % capture::kSizeGranule != 0) {
    return -1;
  }
  for (VideoFormatId wanted : capture::kPreferenceOrder) {
    int best = -1;
    int32_t best_excess = 0;
    for (int i = 0; i < formats_.count(); ++i) {
      int32_t w = 0, h = 0;
      VideoFormatId id = VideoFormatId::kInvalid;
      if (!formats_.Get(i, &w, &h, &id) || id != wanted || w < width || h < height) continue;
      // For 320x240 a listed 352x288 has an excess of 32 + 48 = 80 and 640x480 one of 560, so the
      // first is taken. On a tie the lower index stays.
      const int32_t excess = (w - width) + (h - height);
      if (best < 0 || excess < best_excess) {
        best = i;
        best_excess = excess;
      }
    }
    if (best >= 0) {
      // ReadFrame uses the converter under this mutex and without the device lock, so the output
      // may change only while it is held.
      std::lock_guard<std::timed_mutex> mapping_lock(mapping_mutex_);
      converter_.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, height, width),
                           capture::kScaleCentred);
      return best;
    }
  }
  return -1;
}

int VideoCaptureDevice::BuildGraph(std::string_view device_name) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  // The old thread and mapping must be gone before the list, the description and the converter are
  // set anew.
  Teardown();
  if (device_name.empty() || !SetText(device_name)) {
    SetText("");
    return capture::kBuildNoFormat;
  }
  // The result can be ignored: a failed listing leaves no formats, and SelectFormat then answers
  // -1.
  EnumFormats(device_name);
  const int format_index = SelectFormat(requested_width_, requested_height_);
  if (format_index < 0) return capture::kBuildNoFormat;
  // Nothing stands for the filter graph and its builder here.
  stage_ = capture::kStageGraph;
  return ConnectDevice(device_name, format_index);
}

// Each stage is set once its step has succeeded, and an early return releases nothing; Teardown
// copes with whatever part was made. The caller holds the device lock and passes an index that
// SelectFormat just returned for the current list.
int VideoCaptureDevice::ConnectDevice(std::string_view device_name, int format_index) {
  grabber_ = std::make_unique<FrameGrabber>();
  stage_ = capture::kStageGrabber;
  const std::string path = devices_ != nullptr ? devices_->GetFilter(device_name) : std::string();
  if (path.empty()) return capture::kBuildNoSuchDevice;
  stream_ = devices_->backend().Open(path);
  if (stream_ == nullptr) return capture::kBuildNoSuchDevice;
  stage_ = capture::kStageDevice;

  const CaptureMediaType* type = formats_.GetMediaType(format_index);
  if (!stream_->SetFormat(type->fourcc, static_cast<uint32_t>(type->width),
                          static_cast<uint32_t>(type->height))) {
    return capture::kBuildRenderFailed;
  }
  stream_->SetFrameRate(frame_rate_);
  // The grabber counts frames per 100 s, so 15 becomes 1500. A rate of 40 becomes 4000, which
  // SetRate cuts to 3000.
  grabber_->SetRate(frame_rate_ * 100);
  if (!stream_->AllocateBuffers(capture::kDriverBuffers)) return capture::kBuildFilterFailed;
  stage_ = capture::kStageConnected;

  // The driver must have kept the pixel format, at no less than the size asked for.
  kx::CaptureFormat settled;
  // A larger picture will do, since the converter cuts out its centre; a smaller one could not
  // fill the output. The requested sides are positive by now, because SelectFormat refused others,
  // so the casts keep their values.
  if (!stream_->GetFormat(&settled) || settled.fourcc != type->fourcc ||
      settled.width < static_cast<uint32_t>(requested_width_) ||
      settled.height < static_cast<uint32_t>(requested_height_)) {
    return capture::kBuildRenderFailed;
  }

  if (description_.inputs.empty()) {
    channel_ = 0;
  } else {
    // The stored channel may stem from a camera with more inputs: channel 3 on a camera with two
    // inputs falls back to 0.
    const bool in_range =
        channel_ >= 0 && static_cast<size_t>(channel_) < description_.inputs.size();
    const int input = in_range ? channel_ : 0;
    stream_->SelectInput(input);
    const int current = stream_->CurrentInput();
    // What the driver reports wins over what was asked, and becomes the value saved later. A
    // negative answer keeps the input asked for.
    channel_ = current >= 0 ? current : input;
  }
  if (description_.standards.empty()) {
    video_mode_ = 0;
  } else {
    stream_->SelectStandard(V4l2FromStandardBits(video_mode_));
    uint64_t current = 0;
    // If the current standard cannot be read, the stored mode stays as it was.
    if (stream_->CurrentStandard(&current)) video_mode_ = StandardBitsFromV4l2(current);
  }

  // The mapping must be complete before streaming starts, because the capture thread hands frames
  // to the grabber from its first dequeue.
  const int mapped = CreateMapping(settled);
  if (mapped != 0) return mapped;
  if (!StartCapture()) return capture::kBuildRenderFailed;
  stage_ = capture::kStageRunning;
  return capture::kBuildRunning;
}

// Prepares grabber and converter for the settled picture, then the block, and publishes the block
// to ReadFrame last. The size test comes first so that the casts to signed sides cannot overflow.
int VideoCaptureDevice::CreateMapping(const kx::CaptureFormat& settled) {
  if (settled.width > static_cast<uint32_t>(kMaxPictureSide) ||
      settled.height > static_cast<uint32_t>(kMaxPictureSide)) {
    return capture::kBuildRenderFailed;
  }
  GrabberFormat picture;
  picture.id = VideoFormatIdFromFourCc(settled.fourcc, invert_uv_);
  picture.width = static_cast<int32_t>(settled.width);
  picture.height = static_cast<int32_t>(settled.height);
  picture.bytes_per_line = settled.bytes_per_line;
  picture.top_down = IsRgb(picture.id);
  BitmapHeader header;
  // The grabber and the converter must agree on the packed layout, so both are set from the same
  // id and sides.
  if (!grabber_->SetFormat(picture) ||
      !VideoFormat(nullptr, picture.id, picture.height, picture.width).ToBitmapHeader(&header)) {
    return capture::kBuildRenderFailed;
  }
  {
    std::lock_guard<std::timed_mutex> mapping_lock(mapping_mutex_);
    if (!converter_.SetInput(header)) return capture::kBuildRenderFailed;
  }
  // A 640x480 I420 picture needs 2 x 460,800 + 10 = 921,610 bytes. The grabber keeps a span into
  // this vector, so it must not be resized until ReleaseMapping has run.
  mapping_block_.assign(capture::FrameMappingBytes(grabber_->frame_size()), 0);
  uint32_t frame_size = 0;
  if (grabber_->CreateMapping(mapping_block_, mapping_mutex_, frame_event_, &frame_size) != 0) {
    mapping_block_.clear();
    return capture::kBuildRenderFailed;
  }
  // ReadFrame answers -1 while mapping_ is empty, so the span and the frame size have to appear
  // together under the mutex. Flags of 0 send the grabber to the first half.
  std::lock_guard<std::timed_mutex> mapping_lock(mapping_mutex_);
  frame_size_ = frame_size;
  mapping_ = mapping_block_;
  mapping_[capture::kMappingFlagsOffset] = 0;
  mapping_[capture::kMappingReservedOffset] = 0;
  return 0;
}

bool VideoCaptureDevice::StartCapture() {
  if (!stream_->Start()) return false;
  // If the thread cannot start, the stream is stopped again, because StopCapture does so only once
  // capturing_ is set.
  if (Start() != 0) {
    stream_->Stop();
    return false;
  }
  capturing_ = true;
  return true;
}

void VideoCaptureDevice::StopCapture() {
  // The thread uses stream_ and grabber_ without the device lock, so it has to end before the
  // stream is stopped. For the same reason it can be joined while the caller holds that lock.
  StopAndJoin();
  if (capturing_ && stream_ != nullptr) stream_->Stop();
  capturing_ = false;
}

// Also works on a device that was never built or only partly built, hence the null tests. The
// order matters: first the thread, then the reader's view, then the grabber's, and only then the
// block they both point into.
void VideoCaptureDevice::Teardown() {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  StopCapture();
  {
    // A ReadFrame in progress finishes first; a later one finds no mapping.
    std::lock_guard<std::timed_mutex> mapping_lock(mapping_mutex_);
    mapping_ = {};
    frame_size_ = 0;
  }
  if (grabber_ != nullptr) grabber_->ReleaseMapping();
  mapping_block_.clear();
  mapping_block_.shrink_to_fit();
  // A signal left from the old capture would wake a waiter with no new frame behind it.
  frame_event_.Reset();
  // The buffers are given back while the stream object still exists.
  if (stream_ != nullptr) stream_->FreeBuffers();
  stream_.reset();
  grabber_.reset();
  stage_ = capture::kStageNone;
}

// Reads the half the grabber is not writing, then swaps the two. It avoids the device lock, so a
// slow BuildGraph does not hold up the send thread. Non-null buffers must have room for the
// converter's whole output picture.
int VideoCaptureDevice::ReadFrame(uint8_t* encoder, uint8_t* preview, int32_t* source_rate) {
  std::unique_lock<std::timed_mutex> mapping_lock(mapping_mutex_, std::defer_lock);
  // Against the system clock: the steady-clock wait goes through pthread_mutex_clocklock,
  // which this toolchain's thread sanitizer does not see, so every read would look unlocked.
  if (!mapping_lock.try_lock() &&
      !mapping_lock.try_lock_until(std::chrono::system_clock::now() +
                                   std::chrono::milliseconds(capture::kReadWaitMs))) {
    return -1;
  }
  if (mapping_.empty()) return -1;
  // The bit names the half being written. With flags 0 and a frame size of 460,800 this reads at
  // 460,810; after the flip the next read starts at 10, where the grabber's latest frame lies.
  const bool second_written =
      (mapping_[capture::kMappingFlagsOffset] & capture::kMappingSecondHalf);
  const uint8_t* half =
      mapping_.data() + capture::kMappingHeaderBytes + (second_written ? 0 : frame_size_);
  if (converter_.Convert(half)) {
    const std::span<const uint8_t> picture = converter_.GetOutput();
    if (encoder != nullptr) std::memcpy(encoder, picture.data(), picture.size());
    if (preview != nullptr) std::memcpy(preview, picture.data(), picture.size());
  }
  // The halves change places even when the conversion failed, and the call still returns 0.
  mapping_[capture::kMappingFlagsOffset] ^= capture::kMappingSecondHalf;
  const uint32_t rate = capture::ReadMappingU32(mapping_, capture::kMappingRateOffset);
  if (source_rate != nullptr)
    *source_rate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
  // Restarts the count of frames written since the last read, which PeekMapping reports.
  capture::WriteMappingU32(mapping_, capture::kMappingCounterOffset, 0);
  return 0;
}

// Waits for the mutex without a time limit, unlike ReadFrame, and changes neither the flags nor
// the counter. Without a mapping the header keeps its zeros.
VideoCaptureDevice::MappingHeader VideoCaptureDevice::PeekMapping() {
  std::lock_guard<std::timed_mutex> mapping_lock(mapping_mutex_);
  MappingHeader header;
  if (mapping_.empty()) return header;
  header.present = true;
  header.flags = mapping_[capture::kMappingFlagsOffset];
  header.rate = capture::ReadMappingU32(mapping_, capture::kMappingRateOffset);
  header.frames = capture::ReadMappingU32(mapping_, capture::kMappingCounterOffset);
  return header;
}

// Runs without the device lock and relies on stream_ and grabber_ staying in place until
// StopCapture has joined it.
uint32_t VideoCaptureDevice::Run(void* /*param*/) {
  pthread_setname_np(pthread_self(), "kx-capture");
  kx::WaitHandle handles[] = {kx::WaitHandle::Of(stop_event()), stream_->wait_handle()};
  size_t count = 2;
  int empty_in_a_row = 0;
  for (;;) {
    const int ready =
        kx::WaitAny(std::span<const kx::WaitHandle>(handles, count), nullptr, kx::kInfinite);
    // Index 1 is the stream; the stop event, or any other answer, ends the loop.
    if (ready != 1) break;
    kx::CaptureFrame frame;
    switch (stream_->Dequeue(&frame)) {
      case kx::DequeueResult::kFrame:
        empty_in_a_row = 0;
        grabber_->OnSample(frame.data, frame.bytes, frame.timestamp_100ns);
        // The buffer goes back to the driver after OnSample has finished with frame.data, since
        // the driver may then fill it again.
        stream_->Requeue(frame.index);
        break;
      case kx::DequeueResult::kNone:
        if (++empty_in_a_row >= kEmptyDequeuesBeforeRest) {
          empty_in_a_row = 0;
          // The rest is a wait on the stop event, so a stop request ends it early instead of after
          // the full 10 ms.
          if (stop_event().Wait(kRestMs)) {
            done_event().Set();
            return 0;
          }
        }
        break;
      case kx::DequeueResult::kFailed:
        // The device is gone: only the stop event is left to wait for.
        count = 1;
        break;
    }
  }
  // Set on both ways out, here and in the rest above, as the last step before returning.
  done_event().Set();
  return 0;
}

}  // namespace morvelta
