/*
 * Drives one opened V4L2 device by ioctl calls. The describing and selecting methods work on the
 * bare descriptor; streaming needs an order: set the format, AllocateBuffers to map the driver's
 * memory, Start to queue the buffers and switch the stream on, then Dequeue and Requeue in turn. A
 * buffer is either with the driver or with the reader, and frames point straight into mapped
 * memory. Stop and FreeBuffers undo this, and the destructor runs them as needed before it closes
 * the descriptor.
 */
#include "platform/video/v4l2_stream.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/video/capture_limits.h"
#include "platform/video/picture_layout.h"

namespace kx {
namespace {

// A driver's fixed-size text up to its first NUL or the end of the field.
template <size_t N>
std::string FieldText(const uint8_t (&field)[N]) {
  const auto* begin = reinterpret_cast<const char*>(field);
  return std::string(begin, strnlen(begin, N));
}

// Timestamps beyond this (about 3170 years of uptime) are a driver's nonsense; they are cut so
// that the conversion to 100-ns units cannot overflow.
constexpr int64_t kMaxTimestampSeconds = 100'000'000'000;

int64_t To100ns(const timeval& tv) {
  // The largest value, 100,000,000,000 s times 10,000,000, is 10^18 and fits in int64_t. As an
  // example, 2 s and 500,000 us give 20,000,000 + 5,000,000 = 25,000,000.
  const int64_t seconds = std::clamp<int64_t>(tv.tv_sec, 0, kMaxTimestampSeconds);
  const int64_t micros = std::clamp<int64_t>(tv.tv_usec, 0, 999'999);
  return seconds * 10'000'000 + micros * 10;
}

CaptureInputType InputType(uint32_t type) {
  switch (type) {
    case V4L2_INPUT_TYPE_TUNER:
      return CaptureInputType::kTuner;
    case V4L2_INPUT_TYPE_CAMERA:
      return CaptureInputType::kCamera;
    case V4L2_INPUT_TYPE_TOUCH:
      return CaptureInputType::kTouch;
    default:
      return CaptureInputType::kOther;
  }
}

}  // namespace

V4l2Stream::V4l2Stream(V4l2Calls& calls, int fd) : calls_(calls), fd_(fd) {}

V4l2Stream::~V4l2Stream() {
  // Streaming ends before the buffers are unmapped, and the descriptor goes last because both
  // steps still issue ioctls on it.
  if (streaming_) Stop();
  FreeBuffers();
  if (fd_ >= 0) calls_.Close(fd_);
}

int V4l2Stream::Ioctl(unsigned long request, void* arg) {
  int result;
  do {
    // A signal can interrupt a call before it has done its work, so it is repeated; other errors
    // go back with errno intact for callers such as Dequeue.
    result = calls_.Ioctl(fd_, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

bool V4l2Stream::QueryCard(std::string* name, bool* can_capture) {
  v4l2_capability caps{};
  // On failure neither output is touched.
  if (Ioctl(VIDIOC_QUERYCAP, &caps) < 0) return false;
  // A node's own capabilities, where the driver tells them apart from the whole device's.
  const uint32_t own =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  *name = FieldText(caps.card);
  *can_capture = (own & V4L2_CAP_VIDEO_CAPTURE) != 0;
  return true;
}

bool V4l2Stream::Describe(CaptureDescription* out) {
  *out = CaptureDescription{};
  for (int i = 0; i < kMaxCaptureFormats; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = static_cast<uint32_t>(i);
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends an enumeration by failing for the first index past its last entry. The loop
    // limits guard against one that keeps answering, and a list that fails at once just stays
    // empty.
    if (Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
    CapturePixelFormat format;
    format.fourcc = desc.pixelformat;
    format.description = FieldText(desc.description);
    format.emulated = (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0;
    format.sizes = EnumSizes(desc.pixelformat);
    out->formats.push_back(std::move(format));
  }
  for (int i = 0; i < kMaxCaptureInputs; ++i) {
    v4l2_input input{};
    input.index = static_cast<uint32_t>(i);
    if (Ioctl(VIDIOC_ENUMINPUT, &input) < 0) break;
    out->inputs.push_back(CaptureInput{FieldText(input.name), InputType(input.type)});
  }
  for (int i = 0; i < kMaxCaptureStandards; ++i) {
    v4l2_standard standard{};
    standard.index = static_cast<uint32_t>(i);
    if (Ioctl(VIDIOC_ENUMSTD, &standard) < 0) break;
    out->standards.push_back(CaptureStandard{standard.id, FieldText(standard.name)});
  }
  return true;
}

std::vector<CaptureSizeRange> V4l2Stream::EnumSizes(uint32_t fourcc) {
  std::vector<CaptureSizeRange> sizes;
  for (int i = 0; i < kMaxCaptureFrameSizes; ++i) {
    v4l2_frmsizeenum size{};
    size.index = static_cast<uint32_t>(i);
    size.pixel_format = fourcc;
    if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
    CaptureSizeRange range;
    const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
    if (discrete) {
      range.min_width = range.max_width = size.discrete.width;
      range.min_height = range.max_height = size.discrete.height;
    } else {
      range.min_width = size.stepwise.min_width;
      // A range that reaches past the limit is cut to it, while a discrete size past it is dropped
      // below. A stepwise minimum above the limit ends up larger than the cut maximum and is
      // dropped too.
      range.max_width = std::min(size.stepwise.max_width, kMaxCaptureSide);
      range.min_height = size.stepwise.min_height;
      range.max_height = std::min(size.stepwise.max_height, kMaxCaptureSide);
      const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
      // A continuous range means steps of one pixel, whatever the step fields hold.
      range.step_width = continuous ? 1 : size.stepwise.step_width;
      range.step_height = continuous ? 1 : size.stepwise.step_height;
    }
    const bool usable = range.min_width > 0 && range.min_height > 0 &&
                        range.min_width <= range.max_width &&
                        range.min_height <= range.max_height &&
                        range.max_width <= kMaxCaptureSide && range.max_height <= kMaxCaptureSide;
    if (usable) {
      // Intervals are asked for the smallest size and stand for the whole range.
      range.intervals = EnumIntervals(fourcc, range.min_width, range.min_height);
      sizes.push_back(std::move(range));
    }
    // A stepwise or continuous range is the driver's only answer.
    if (!discrete) break;
  }
  return sizes;
}

std::vector<CaptureInterval> V4l2Stream::EnumIntervals(uint32_t fourcc, uint32_t width,
                                                       uint32_t height) {
  std::vector<CaptureInterval> intervals;
  for (int i = 0; i < kMaxCaptureIntervals; ++i) {
    v4l2_frmivalenum interval{};
    interval.index = static_cast<uint32_t>(i);
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    if (Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      intervals.push_back({interval.discrete.numerator, interval.discrete.denominator});
      continue;
    }
    // A range of intervals is recorded by its two ends, shortest first: from 1/30 s to 1/5 s gives
    // the entries 1/30 and 1/5.
    intervals.push_back({interval.stepwise.min.numerator, interval.stepwise.min.denominator});
    intervals.push_back({interval.stepwise.max.numerator, interval.stepwise.max.denominator});
    break;
  }
  return intervals;
}

bool V4l2Stream::SetFormat(uint32_t fourcc, uint32_t width, uint32_t height) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  // Success does not mean the request was taken as it stood: a driver may adjust size or pixel
  // format to what it supports, so GetFormat tells what is in force.
  return Ioctl(VIDIOC_S_FMT, &format) == 0;
}

bool V4l2Stream::GetFormat(CaptureFormat* out) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_G_FMT, &format) < 0) return false;
  out->fourcc = format.fmt.pix.pixelformat;
  out->width = format.fmt.pix.width;
  out->height = format.fmt.pix.height;
  out->bytes_per_line = format.fmt.pix.bytesperline;
  out->size_image = format.fmt.pix.sizeimage;
  // Some drivers leave the line length to the reader for unpadded pictures.
  if (out->bytes_per_line == 0) {
    out->bytes_per_line = out->width * LineBytesPerPixel(out->fourcc);
  }
  return true;
}

bool V4l2Stream::SetFrameRate(int frames_per_second) {
  if (frames_per_second <= 0) return false;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The driver takes the time per frame, so 25 frames per second is sent as 1/25 s.
  parm.parm.capture.timeperframe.numerator = 1;
  parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(frames_per_second);
  return Ioctl(VIDIOC_S_PARM, &parm) == 0;
}

bool V4l2Stream::SelectInput(int index) {
  int value = index;
  return Ioctl(VIDIOC_S_INPUT, &value) == 0;
}

int V4l2Stream::CurrentInput() {
  int value = -1;
  if (Ioctl(VIDIOC_G_INPUT, &value) < 0 || value < 0) return -1;
  return value;
}

bool V4l2Stream::SelectStandard(uint64_t id) {
  v4l2_std_id value = id;
  return Ioctl(VIDIOC_S_STD, &value) == 0;
}

bool V4l2Stream::CurrentStandard(uint64_t* id) {
  v4l2_std_id value = 0;
  if (Ioctl(VIDIOC_G_STD, &value) < 0) return false;
  *id = value;
  return true;
}

bool V4l2Stream::AllocateBuffers(uint32_t count) {
  // Old mappings go first, since the request below replaces the driver's buffers.
  FreeBuffers();
  v4l2_requestbuffers request{};
  request.count = count;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(VIDIOC_REQBUFS, &request) < 0) return false;
  // The driver may grant more or fewer buffers than asked; the granted count rules the loop,
  // within kMaxCaptureBuffers.
  bool ok = request.count > 0 && request.count <= kMaxCaptureBuffers;
  for (uint32_t i = 0; ok && i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.index = i;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length == 0) {
      ok = false;
      break;
    }
    void* start = calls_.Mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                              buffer.m.offset);
    if (start == MAP_FAILED) {
      ok = false;
      break;
    }
    // The place in buffers_ equals the driver's index, on which Dequeue and Requeue rely.
    buffers_.push_back(Buffer{start, buffer.length});
  }
  if (!ok) FreeBuffers();
  // The request (even one that gave nothing) is undone by FreeBuffers; without any mapped
  // buffer it must still be released.
  if (!ok && buffers_.empty()) {
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    Ioctl(VIDIOC_REQBUFS, &release);
  }
  return ok;
}

void V4l2Stream::UnmapAll() {
  for (const Buffer& buffer : buffers_) calls_.Munmap(buffer.start, buffer.length);
  buffers_.clear();
}

void V4l2Stream::FreeBuffers() {
  if (buffers_.empty()) return;
  // Unmapping comes first, because a driver may refuse to release buffers that are still mapped.
  UnmapAll();
  v4l2_requestbuffers request{};
  request.count = 0;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  Ioctl(VIDIOC_REQBUFS, &request);
}

bool V4l2Stream::Start() {
  if (buffers_.empty()) return false;
  CaptureFormat format;
  // Dequeue drops frames shorter than this. The floor of 1 still filters out empty buffers when
  // the format cannot be read or its minimum comes out as zero.
  min_picture_bytes_ = GetFormat(&format) ? std::max<size_t>(MinPictureBytes(format), 1) : 1;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    // The driver fills only buffers it has been given, so they are queued before the stream is
    // switched on.
    if (!Requeue(static_cast<int>(i))) return false;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_STREAMON, &type) < 0) return false;
  streaming_ = true;
  return true;
}

void V4l2Stream::Stop() {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Stream-off also takes the buffers out of the driver's queues, so Start can queue the full set
  // again.
  Ioctl(VIDIOC_STREAMOFF, &type);
  streaming_ = false;
}

WaitHandle V4l2Stream::wait_handle() { return WaitHandle::Readiness(fd_, POLLIN); }

DequeueResult V4l2Stream::Dequeue(CaptureFrame* frame) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(VIDIOC_DQBUF, &buffer) < 0) {
    // EAGAIN means no filled buffer yet on a descriptor opened non-blocking; other errors are
    // reported as a failure.
    return errno == EAGAIN ? DequeueResult::kNone : DequeueResult::kFailed;
  }
  // An index outside buffers_ has no mapping to read or requeue.
  if (buffer.index >= buffers_.size()) return DequeueResult::kNone;
  const Buffer& mapped = buffers_[buffer.index];
  const int index = static_cast<int>(buffer.index);
  // A damaged, overlong or short picture goes straight back to the driver, since the reader, told
  // kNone, has no index to return.
  if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 || buffer.bytesused > mapped.length ||
      buffer.bytesused < min_picture_bytes_) {
    Requeue(index);
    return DequeueResult::kNone;
  }
  frame->index = index;
  // No copy is made: the bytes stay valid until this index is requeued or the buffers are freed,
  // and the driver cannot fill the buffer again before it is requeued.
  frame->data = static_cast<const uint8_t*>(mapped.start);
  frame->bytes = buffer.bytesused;
  frame->timestamp_100ns = To100ns(buffer.timestamp);
  return DequeueResult::kFrame;
}

bool V4l2Stream::Requeue(int index) {
  if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) return false;
  v4l2_buffer buffer{};
  buffer.index = static_cast<uint32_t>(index);
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  return Ioctl(VIDIOC_QBUF, &buffer) == 0;
}

}  // namespace kx
