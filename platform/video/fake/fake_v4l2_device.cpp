/*
 * Plays the driver's side of V4L2 streaming in user space. Each device call takes the mutex, finds
 * its camera by path, descriptor or mapping, and works on that Camera; Ioctl passes the request on
 * to Handle. A buffer index goes from its owner to the queued list with VIDIOC_QBUF, to the done
 * list in DeliverLocked and back with VIDIOC_DQBUF, while UpdateReadiness keeps the descriptors'
 * poll state in step. The format has to be set before VIDIOC_REQBUFS, because it is frozen while
 * buffers exist. The private helpers take no lock and rely on the caller holding it.
 */
#include "platform/video/fake/fake_v4l2_device.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "platform/sys/unique_fd.h"
#include "platform/video/picture_layout.h"

namespace kx {

// The script a test supplied, next to the state a driver would keep for it. All of it is guarded
// by the device's mutex_.
struct FakeV4l2Device::Camera {
  struct Buffer {
    // Holds the picture bytes. DeliverLocked and the application map the same memfd shared, so
    // what one writes the other sees.
    UniqueFd memory;
    // The exact picture size, not the page-rounded size of the memfd; Mmap refuses anything
    // longer.
    size_t length = 0;
    enum class State { kOwner, kQueued, kDone } state = State::kOwner;
    uint32_t bytesused = 0;
    uint32_t flags = 0;
    int64_t timestamp_us = 0;
    uint32_t sequence = 0;
  };

  FakeCamera script;
  std::string path;
  // One eventfd for each Open, owned here until Close or the device's destructor closes it.
  std::vector<int> handles;
  bool gone = false;

  uint32_t fourcc = 0, width = 0, height = 0;
  uint32_t fps = 30;
  int input = 0;
  uint64_t standard = 0;

  std::vector<Buffer> buffers;
  // Both lists hold indexes into buffers, oldest first, so frames are filled and handed out in
  // queueing order.
  std::deque<int> queued;
  std::deque<int> done;
  bool streaming = false;
  // Position in the script. Stopping the stream or closing the camera does not rewind it, so a
  // restarted stream goes on with the next frame.
  size_t next_frame = 0;
  uint32_t sequence = 0;
  // Start address to length. An entry here blocks VIDIOC_REQBUFS and keeps the buffers alive after
  // the last handle is closed.
  std::map<void*, size_t> mappings;
  // The readiness last written to the eventfds, so that UpdateReadiness can tell a change from a
  // repeat.
  bool signalled = false;

  int frames_delivered = 0;
  int set_format_calls = 0;
  int stream_on_calls = 0;

  uint32_t BytesPerLine() const {
    const uint32_t per_pixel = LineBytesPerPixel(fourcc);
    // Formats without a known pixel size count as 2 bytes a pixel. A YUYV line of 640 pixels with
    // 16 bytes of padding is 2 * 640 + 16 = 1296.
    return (per_pixel == 0 ? 2 : per_pixel) * width + script.line_padding;
  }
  uint32_t SizeImage() const {
    CaptureFormat format{fourcc, width, height, BytesPerLine(), 0};
    const size_t bytes = MinPictureBytes(format);
    // MinPictureBytes answers 1 for a format it can't size and 0 for too short a line; both fall
    // back to line times height. A compressed 640x480 format without padding gets 1280 * 480 =
    // 614400.
    return static_cast<uint32_t>(bytes > 1 ? bytes : static_cast<size_t>(BytesPerLine()) * height);
  }
};

namespace {

// VIDIOC_QUERYBUF hands out index << 20 as the offset and Mmap shifts it back: buffer 3 has offset
// 3145728. It only names the buffer, so pictures above 1 MiB don't collide.
constexpr int kBufferOffsetShift = 20;
constexpr size_t kPageBytes = 4096;

template <size_t N>
void CopyText(uint8_t (&field)[N], const std::string& text) {
  // Zeroing first ends a shorter text with NUL and leaves no old bytes behind it; a text of N
  // bytes or more is cut to N.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The enum value is the slot in failures_, so a new FakeCall needs that array to grow with it.
size_t CallIndex(FakeCall call) { return static_cast<size_t>(call); }

// The size a stepwise range settles on for a request: the largest offered value not above it,
// or the minimum.
uint32_t StepTo(uint32_t want, uint32_t min, uint32_t max, uint32_t step) {
  // Also keeps the unsigned subtraction below from wrapping and a zero step from dividing.
  if (want <= min || step == 0) return min;
  const uint32_t capped = std::min(want, max);
  // For a request of 650 with minimum 160 and step 16, 490 / 16 is 30 whole steps, which gives 160
  // + 480 = 640.
  return min + (capped - min) / step * step;
}

}  // namespace

// Minimum and maximum are the same, so code that needs one concrete size can read the minimum for
// either type.
FakeSize FakeSize::Discrete(uint32_t width, uint32_t height) {
  FakeSize size;
  size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  return size;
}

FakeSize FakeSize::Stepwise(uint32_t min_width, uint32_t max_width, uint32_t step_width,
                            uint32_t min_height, uint32_t max_height, uint32_t step_height) {
  FakeSize size;
  size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  size.min_width = min_width;
  size.max_width = max_width;
  size.step_width = step_width;
  size.min_height = min_height;
  size.max_height = max_height;
  size.step_height = step_height;
  return size;
}

FakeV4l2Device::FakeV4l2Device() {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "fake_v4l2_XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so pattern is the folder's path only after
  // it succeeds.
  if (!error && ::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

FakeV4l2Device::~FakeV4l2Device() {
  // Releases what the code under test left open or mapped; pointers from Mmap are invalid
  // afterwards.
  for (auto& camera : cameras_) {
    for (int fd : camera->handles) ::close(fd);
    for (auto& mapping : camera->mappings) ::munmap(mapping.first, mapping.second);
  }
  if (!folder_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void FakeV4l2Device::AddCamera(FakeCamera script) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto camera = std::make_unique<Camera>();
  // Has to read the node name before the script is moved into the camera below.
  camera->path = PathOf(script.node);
  if (!folder_.empty()) {
    // An empty file is enough, as it exists for directory listings; Open compares path strings and
    // never opens it.
    const int fd = ::open(camera->path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // The camera starts in its first format at that format's first (for a range, smallest) size, so
  // VIDIOC_G_FMT has an answer before any VIDIOC_S_FMT.
  if (!script.formats.empty()) {
    camera->fourcc = script.formats[0].fourcc;
    if (!script.formats[0].sizes.empty()) {
      camera->width = script.formats[0].sizes[0].min_width;
      camera->height = script.formats[0].sizes[0].min_height;
    }
  }
  if (!script.standards.empty()) camera->standard = script.standards[0].id;
  camera->script = std::move(script);
  cameras_.push_back(std::move(camera));
}

void FakeV4l2Device::SetFailure(FakeCall call, bool fail, int after) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any countdown still running. The switch is shared by all cameras: with `after` 2, two
  // calls on whichever cameras pass and the third fails.
  failures_[CallIndex(call)] = Failure{fail, after};
}

// Asking uses up one step of the countdown, so a call must ask exactly once.
bool FakeV4l2Device::Fails(FakeCall call) {
  Failure& failure = failures_[CallIndex(call)];
  if (!failure.on) return false;
  if (failure.after > 0) {
    --failure.after;
    return false;
  }
  return true;
}

void FakeV4l2Device::Disappear(const std::string& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  Camera* camera = FindByNode(node);
  if (camera == nullptr) return;
  camera->gone = true;
  // Makes the handles readable, so a caller blocked in poll wakes up and meets the error on its
  // next call.
  UpdateReadiness(*camera);
}

void FakeV4l2Device::SetAutoDeliver(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_deliver_ = on;
  if (on) {
    // Buffers queued earlier would otherwise stay empty until the next VIDIOC_QBUF or
    // VIDIOC_STREAMON.
    for (auto& camera : cameras_) DeliverLocked(*camera, static_cast<int>(camera->queued.size()));
  }
}

void FakeV4l2Device::SetAnswerHook(AnswerHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

int FakeV4l2Device::Deliver(const std::string& node, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Camera* camera = FindByNode(node);
  return camera != nullptr ? DeliverLocked(*camera, count) : 0;
}

FakeCameraState FakeV4l2Device::Inspect(const std::string& node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeCameraState state;
  const Camera* camera = FindByNode(node);
  // An unknown node gives the default state, all zero and not streaming.
  if (camera == nullptr) return state;
  state.open_handles = static_cast<int>(camera->handles.size());
  state.mapped_buffers = static_cast<int>(camera->mappings.size());
  state.buffers = static_cast<int>(camera->buffers.size());
  state.streaming = camera->streaming;
  state.fourcc = camera->fourcc;
  state.width = camera->width;
  state.height = camera->height;
  state.bytes_per_line = camera->BytesPerLine();
  state.frames_per_second = camera->fps;
  state.input = camera->input;
  state.standard = camera->standard;
  state.queued = static_cast<int>(camera->queued.size());
  state.frames_delivered = camera->frames_delivered;
  state.set_format_calls = camera->set_format_calls;
  state.stream_on_calls = camera->stream_on_calls;
  return state;
}

FakeV4l2Device::Camera* FakeV4l2Device::FindByPath(const char* path) {
  for (auto& camera : cameras_) {
    if (camera->path == path) return camera.get();
  }
  return nullptr;
}

FakeV4l2Device::Camera* FakeV4l2Device::FindByFd(int fd) {
  for (auto& camera : cameras_) {
    if (std::find(camera->handles.begin(), camera->handles.end(), fd) != camera->handles.end()) {
      return camera.get();
    }
  }
  return nullptr;
}

// When two cameras share a node name, the one added first is found.
FakeV4l2Device::Camera* FakeV4l2Device::FindByNode(const std::string& node) const {
  for (const auto& camera : cameras_) {
    if (camera->script.node == node) return camera.get();
  }
  return nullptr;
}

void FakeV4l2Device::UpdateReadiness(Camera& camera) {
  const bool ready = camera.gone || !camera.done.empty();
  // Acting only on a change keeps this from adding to an eventfd counter that is already set.
  if (ready == camera.signalled) return;
  for (int fd : camera.handles) {
    uint64_t value = 1;
    if (ready) {
      [[maybe_unused]] ssize_t n = ::write(fd, &value, sizeof value);
    } else {
      // One read takes the whole counter back to zero, which ends the readable state.
      [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
    }
  }
  camera.signalled = ready;
}

// Stops early when the stream is off, the camera is gone, the queue is empty or the script has run
// out: a count of 5 with 2 buffers queued and 3 frames left delivers 2.
int FakeV4l2Device::DeliverLocked(Camera& camera, int count) {
  int delivered = 0;
  while (delivered < count && camera.streaming && !camera.gone && !camera.queued.empty() &&
         camera.next_frame < camera.script.frames.size()) {
    const FakeFrame& frame = camera.script.frames[camera.next_frame++];
    const int index = camera.queued.front();
    camera.queued.pop_front();
    Camera::Buffer& buffer = camera.buffers[static_cast<size_t>(index)];
    void* bytes =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.memory.get(), 0);
    if (bytes != MAP_FAILED) {
      if (frame.data.empty()) {
        // next_frame has already moved on, so the first frame is filled with 1 and the 256th with
        // 0.
        std::memset(bytes, static_cast<int>(camera.next_frame & 0xFF), buffer.length);
      } else {
        // Bytes beyond the frame's data keep what the buffer held before.
        std::memcpy(bytes, frame.data.data(), std::min(buffer.length, frame.data.size()));
      }
      ::munmap(bytes, buffer.length);
    }
    // A scripted value is passed on without a check against the buffer's length, so a script can
    // report short or oversized frames.
    buffer.bytesused =
        frame.bytesused < 0 ? camera.SizeImage() : static_cast<uint32_t>(frame.bytesused);
    buffer.flags = frame.flags;
    buffer.timestamp_us = frame.timestamp_us;
    buffer.sequence = camera.sequence++;
    buffer.state = Camera::Buffer::State::kDone;
    camera.done.push_back(index);
    ++camera.frames_delivered;
    ++delivered;
  }
  UpdateReadiness(camera);
  return delivered;
}

int FakeV4l2Device::Open(const char* path, int /*flags*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked before the path is looked up, so opening an unknown path also uses up the countdown.
  if (Fails(FakeCall::kOpen)) {
    errno = EACCES;
    return -1;
  }
  Camera* camera = path != nullptr ? FindByPath(path) : nullptr;
  if (camera == nullptr || camera->gone) {
    errno = ENOENT;
    return -1;
  }
  // A real descriptor lets callers use poll on it, and non-blocking keeps the read in
  // UpdateReadiness from hanging with the lock held.
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return -1;
  // A handle opened while a frame waits must start readable, because UpdateReadiness writes only
  // when readiness changes.
  if (camera->signalled) {
    uint64_t value = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &value, sizeof value);
  }
  camera->handles.push_back(fd);
  return fd;
}

int FakeV4l2Device::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  Camera* camera = FindByFd(fd);
  if (camera == nullptr) {
    errno = EBADF;
    return -1;
  }
  camera->handles.erase(std::find(camera->handles.begin(), camera->handles.end(), fd));
  ::close(fd);
  // The last handle gone releases the stream, as a driver does.
  if (camera->handles.empty()) {
    camera->streaming = false;
    camera->queued.clear();
    camera->done.clear();
    // Buffers that are still mapped stay until Munmap removes the last mapping.
    if (camera->mappings.empty()) camera->buffers.clear();
    // No eventfd is left to reset, so the flag is cleared directly and the next Open starts
    // unreadable.
    camera->signalled = false;
  }
  return 0;
}

int FakeV4l2Device::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  Camera* camera = FindByFd(fd);
  if (camera == nullptr) {
    errno = EBADF;
    return -1;
  }
  int result = camera->gone ? -1 : (arg == nullptr ? -1 : Handle(*camera, request, arg));
  // Read straight after Handle, before the hook can disturb errno. A camera that is gone takes
  // precedence over a null argument.
  int error = camera->gone ? ENODEV : (arg == nullptr ? EFAULT : errno);
  if (hook_ && arg != nullptr) {
    // Runs for failed calls too, and with mutex_ held, so a hook must not call back into this
    // device.
    const int hooked = hook_(request, arg, _IOC_SIZE(request), result);
    // errno is replaced only when the hook changes the result; a call that failed and stays at -1
    // keeps its own error.
    if (hooked != result) {
      result = hooked;
      error = hooked < 0 ? EINVAL : 0;
    }
  }
  errno = error;
  return result;
}

// Answers one request with 0, or with -1 and errno set. The caller has checked that arg isn't
// null; it must point to the structure that belongs to the request.
int FakeV4l2Device::Handle(Camera& camera, unsigned long request, void* arg) {
  auto fail = [](int error) {
    errno = error;
    return -1;
  };
  const FakeCamera& script = camera.script;
  auto find_format = [&](uint32_t fourcc) -> const FakeFormat* {
    for (const FakeFormat& format : script.formats) {
      if (format.fourcc == fourcc) return &format;
    }
    return nullptr;
  };
  auto fill_pix = [&](v4l2_pix_format& pix) {
    pix.width = camera.width;
    pix.height = camera.height;
    pix.pixelformat = camera.fourcc;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = camera.BytesPerLine();
    pix.sizeimage = camera.SizeImage();
  };

  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* caps = static_cast<v4l2_capability*>(arg);
      *caps = v4l2_capability{};
      CopyText(caps->driver, "fake");
      CopyText(caps->card, script.card);
      // V4L2_CAP_DEVICE_CAPS tells the application that the device_caps field is filled in.
      caps->capabilities = script.device_caps | V4L2_CAP_DEVICE_CAPS;
      caps->device_caps = script.device_caps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      // Callers enumerate upwards until EINVAL: with two formats, indexes 0 and 1 answer and 2
      // ends the list.
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= script.formats.size()) {
        return fail(EINVAL);
      }
      const FakeFormat& format = script.formats[desc->index];
      desc->pixelformat = format.fourcc;
      desc->flags = 0;
      CopyText(desc->description, format.description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(arg);
      const FakeFormat* format = find_format(size->pixel_format);
      if (format == nullptr || size->index >= format->sizes.size()) return fail(EINVAL);
      const FakeSize& entry = format->sizes[size->index];
      size->type = entry.type;
      if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        size->discrete.width = entry.min_width;
        size->discrete.height = entry.min_height;
      } else {
        size->stepwise = {entry.min_width,  entry.max_width,  entry.step_width,
                          entry.min_height, entry.max_height, entry.step_height};
      }
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(arg);
      const FakeFormat* format = find_format(interval->pixel_format);
      if (format == nullptr || interval->index >= format->rates.size()) return fail(EINVAL);
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      // An interval is the inverse of a rate, so 30 becomes 1/30 s. The requested size isn't
      // looked at; a format has the same rates at every size.
      interval->discrete = {1, format->rates[interval->index]};
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      // Counted before any check, so refused attempts show up in Inspect as well.
      ++camera.set_format_calls;
      if (Fails(FakeCall::kSetFormat)) return fail(EINVAL);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      // Existing buffers were sized for the current format; they must be released with a
      // VIDIOC_REQBUFS count of 0 first.
      if (camera.streaming || !camera.buffers.empty()) return fail(EBUSY);
      const FakeFormat* chosen = find_format(format->fmt.pix.pixelformat);
      // An unknown fourcc is replaced by the first format instead of refused, so callers must read
      // back what they were given.
      if (chosen == nullptr && !script.formats.empty()) chosen = &script.formats[0];
      if (chosen == nullptr || chosen->sizes.empty()) return fail(EINVAL);
      const uint32_t want_w = format->fmt.pix.width, want_h = format->fmt.pix.height;
      // The exact size when offered, else the first size of the format (stepwise: stepped to).
      const FakeSize* size = &chosen->sizes[0];
      uint32_t w = size->min_width, h = size->min_height;
      // With 640x480 and 1280x720 on offer, 1280x720 is matched and 800x600 falls back to 640x480.
      // A stepwise entry ends the search.
      for (const FakeSize& entry : chosen->sizes) {
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          if (entry.min_width == want_w && entry.min_height == want_h) {
            w = want_w;
            h = want_h;
            break;
          }
        } else {
          w = StepTo(want_w, entry.min_width, entry.max_width, entry.step_width);
          h = StepTo(want_h, entry.min_height, entry.max_height, entry.step_height);
          break;
        }
      }
      camera.fourcc = chosen->fourcc;
      camera.width = w;
      camera.height = h;
      fill_pix(format->fmt.pix);
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      fill_pix(format->fmt.pix);
      return 0;
    }
    case VIDIOC_S_PARM:
    case VIDIOC_G_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      auto& frame_time = parm->parm.capture.timeperframe;
      if (request == VIDIOC_S_PARM && frame_time.numerator != 0) {
        // Whole frames per second, at least 1: 1001/30000 s gives 29, and 2 s a frame gives 0,
        // raised to 1. A numerator of 0 leaves the rate alone. Delivery doesn't depend on the
        // rate.
        camera.fps = std::max<uint32_t>(1, frame_time.denominator / frame_time.numerator);
      }
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      frame_time = {1, camera.fps};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
      // A count of 0 only frees buffers, so it neither fails here nor uses up the countdown.
      if (request_buffers->count > 0 && Fails(FakeCall::kRequestBuffers)) return fail(ENOMEM);
      if (request_buffers->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
          request_buffers->memory != V4L2_MEMORY_MMAP) {
        return fail(EINVAL);
      }
      if (camera.streaming || !camera.mappings.empty()) return fail(EBUSY);
      camera.buffers.clear();
      camera.queued.clear();
      camera.done.clear();
      // The caller may get fewer buffers than it asked for and must read count back.
      const uint32_t count = std::min(request_buffers->count, script.max_buffers);
      // Rounds up to whole pages: 622080 bytes become 152 * 4096 = 622592.
      const size_t length = (camera.SizeImage() + kPageBytes - 1) / kPageBytes * kPageBytes;
      for (uint32_t i = 0; i < count; ++i) {
        Camera::Buffer buffer;
        buffer.memory = UniqueFd(::memfd_create("fake_v4l2_buffer", MFD_CLOEXEC));
        if (!buffer.memory || ::ftruncate(buffer.memory.get(), static_cast<off_t>(length)) != 0) {
          // All or nothing: one failed allocation drops the buffers already made.
          camera.buffers.clear();
          return fail(ENOMEM);
        }
        buffer.length = camera.SizeImage();
        camera.buffers.push_back(std::move(buffer));
      }
      request_buffers->count = count;
      // Clearing the done list may have taken away the reason for the handles to be readable.
      UpdateReadiness(camera);
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP) {
        return fail(EINVAL);
      }
      // Handled before the index check, because here the index is an output and may hold anything
      // on entry.
      if (request == VIDIOC_DQBUF) {
        if (Fails(FakeCall::kDequeue)) return fail(EIO);
        // Never waits, whatever flags the node was opened with; callers poll first.
        if (camera.done.empty()) return fail(EAGAIN);
        const int index = camera.done.front();
        camera.done.pop_front();
        Camera::Buffer& done = camera.buffers[static_cast<size_t>(index)];
        done.state = Camera::Buffer::State::kOwner;
        buffer->index = static_cast<uint32_t>(index);
        buffer->bytesused = done.bytesused;
        buffer->flags = done.flags;
        buffer->length = static_cast<uint32_t>(done.length);
        buffer->sequence = done.sequence;
        // Splits microseconds: 1500000 becomes 1 s and 500000 us.
        buffer->timestamp.tv_sec = done.timestamp_us / 1'000'000;
        buffer->timestamp.tv_usec = done.timestamp_us % 1'000'000;
        UpdateReadiness(camera);
        return 0;
      }
      if (buffer->index >= camera.buffers.size()) return fail(EINVAL);
      Camera::Buffer& entry = camera.buffers[buffer->index];
      if (request == VIDIOC_QUERYBUF) {
        buffer->length = static_cast<uint32_t>(entry.length);
        buffer->m.offset = buffer->index << kBufferOffsetShift;
        return 0;
      }
      // A buffer already queued, or filled and not yet dequeued, can't be queued again, which
      // keeps an index from being listed twice.
      if (entry.state != Camera::Buffer::State::kOwner) return fail(EINVAL);
      entry.state = Camera::Buffer::State::kQueued;
      camera.queued.push_back(static_cast<int>(buffer->index));
      // Does nothing before VIDIOC_STREAMON; the buffer then waits in the queue.
      if (auto_deliver_) DeliverLocked(camera, 1);
      return 0;
    }
    case VIDIOC_STREAMON: {
      ++camera.stream_on_calls;
      if (Fails(FakeCall::kStreamOn)) return fail(EIO);
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE || camera.buffers.empty()) {
        return fail(EINVAL);
      }
      camera.streaming = true;
      // Fills the buffers that were queued before the stream started.
      if (auto_deliver_) DeliverLocked(camera, static_cast<int>(camera.queued.size()));
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      camera.streaming = false;
      camera.queued.clear();
      camera.done.clear();
      // Every buffer goes back to the application, and filled ones not yet dequeued lose their
      // frame. The buffers and their mappings stay, but must be queued again before a restart.
      for (Camera::Buffer& buffer : camera.buffers) buffer.state = Camera::Buffer::State::kOwner;
      UpdateReadiness(camera);
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* input = static_cast<v4l2_input*>(arg);
      if (input->index >= script.inputs.size()) return fail(EINVAL);
      CopyText(input->name, script.inputs[input->index].name);
      input->type = script.inputs[input->index].type;
      input->std = 0;
      // Each input reports the union of all scripted standards.
      for (const FakeStandard& standard : script.standards) input->std |= standard.id;
      return 0;
    }
    case VIDIOC_S_INPUT: {
      const int index = *static_cast<int*>(arg);
      if (index < 0 || static_cast<size_t>(index) >= script.inputs.size()) return fail(EINVAL);
      camera.input = index;
      return 0;
    }
    case VIDIOC_G_INPUT:
      if (script.inputs.empty()) return fail(ENOTTY);
      *static_cast<int*>(arg) = camera.input;
      return 0;
    case VIDIOC_ENUMSTD: {
      auto* standard = static_cast<v4l2_standard*>(arg);
      if (standard->index >= script.standards.size()) return fail(ENODATA);
      const FakeStandard& entry = script.standards[standard->index];
      standard->id = entry.id;
      CopyText(standard->name, entry.name);
      standard->frameperiod = {1, 25};
      standard->framelines = 625;
      return 0;
    }
    case VIDIOC_S_STD: {
      if (script.standards.empty()) return fail(ENODATA);
      const uint64_t wanted = *static_cast<v4l2_std_id*>(arg);
      for (const FakeStandard& standard : script.standards) {
        // The request is a bit set; the first standard sharing a bit wins, narrowed to the shared
        // bits: offered 0110 and wanted 0011 select 0010.
        if ((standard.id & wanted) != 0) {
          camera.standard = standard.id & wanted;
          return 0;
        }
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_STD:
      if (script.standards.empty()) return fail(ENODATA);
      *static_cast<v4l2_std_id*>(arg) = camera.standard;
      return 0;
    default:
      // ENOTTY is how the kernel reports an ioctl that a device doesn't support.
      return fail(ENOTTY);
  }
}

void* FakeV4l2Device::Mmap(void* /*start*/, size_t length, int prot, int /*flags*/, int fd,
                           int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  Camera* camera = FindByFd(fd);
  if (camera == nullptr || camera->gone) {
    errno = camera == nullptr ? EBADF : ENODEV;
    return MAP_FAILED;
  }
  if (Fails(FakeCall::kMmap)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  // A negative offset turns into a huge index here and is refused below.
  const uint64_t index = static_cast<uint64_t>(offset) >> kBufferOffsetShift;
  if (offset < 0 || index >= camera->buffers.size() || length == 0 ||
      length > camera->buffers[index].length) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // The address hint and flags are ignored: the mapping must be shared, or frames delivered later
  // might not show in it.
  void* start = ::mmap(nullptr, length, prot, MAP_SHARED, camera->buffers[index].memory.get(), 0);
  if (start != MAP_FAILED) camera->mappings[start] = length;
  return start;
}

int FakeV4l2Device::Munmap(void* start, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No descriptor comes with the call, so every camera is searched; this also works after the
  // handles are closed or the camera is gone.
  for (auto& camera : cameras_) {
    auto it = camera->mappings.find(start);
    if (it == camera->mappings.end()) continue;
    camera->mappings.erase(it);
    // Completes a Close that had to leave the buffers behind because they were mapped.
    if (camera->handles.empty() && camera->mappings.empty()) camera->buffers.clear();
    return ::munmap(start, length);
  }
  errno = EINVAL;
  return -1;
}

}  // namespace kx
