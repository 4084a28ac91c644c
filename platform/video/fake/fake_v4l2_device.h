#pragma once

// FakeV4l2Device: scripted V4L2 cameras behind the five-call seam, so that the V4L2 code runs
// where no camera and no loadable kernel module exist. Each camera is a node file in a private
// folder of its own (for V4l2Backend's listing) with a card name, capabilities, formats with
// discrete or stepwise sizes and their frame rates, line padding, inputs and standards. Its
// frames come from a script (capture time, bytes, bytesused, flags) into memfd-backed buffers
// that Mmap really maps; an opened node is an eventfd that polls readable while a filled
// buffer waits. Per call a failure switch (open, VIDIOC_S_FMT, VIDIOC_REQBUFS, mmap,
// VIDIOC_STREAMON, VIDIOC_DQBUF), and a camera that disappears mid-stream.
//
// A hook may rewrite every ioctl answer after the fake has made it (the fuzz target answers
// from its input that way); the fake's own state never depends on what the hook wrote.
//
// Threads: every call from any thread; one lock covers the state and the hook.

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/v4l2_calls.h"

namespace kx {

enum class FakeCall { kOpen, kSetFormat, kRequestBuffers, kMmap, kStreamOn, kDequeue };

// One VIDIOC_ENUM_FRAMESIZES answer.
struct FakeSize {
  uint32_t type = V4L2_FRMSIZE_TYPE_DISCRETE;
  uint32_t min_width = 0, max_width = 0, step_width = 0;
  uint32_t min_height = 0, max_height = 0, step_height = 0;

  static FakeSize Discrete(uint32_t width, uint32_t height);
  static FakeSize Stepwise(uint32_t min_width, uint32_t max_width, uint32_t step_width,
                           uint32_t min_height, uint32_t max_height, uint32_t step_height);
};

struct FakeFormat {
  uint32_t fourcc = 0;
  std::string description;
  std::vector<FakeSize> sizes;
  std::vector<uint32_t> rates = {30, 15};
};

struct FakeInput {
  std::string name;
  uint32_t type = V4L2_INPUT_TYPE_CAMERA;
};

struct FakeStandard {
  uint64_t id = 0;
  std::string name;
};

struct FakeFrame {
  int64_t timestamp_us = 0;
  // Copied to the buffer's start (as much as fits); empty: every byte is the frame's number.
  std::vector<uint8_t> data;
  // Negative: the format's picture size.
  int64_t bytesused = -1;
  uint32_t flags = 0;
};

struct FakeCamera {
  std::string node = "video0";
  // Copied into the 32-byte card field; a longer one fills it without a NUL.
  std::string card = "Fake Camera";
  uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeFormat> formats;
  uint32_t line_padding = 0;
  std::vector<FakeInput> inputs;
  std::vector<FakeStandard> standards;
  std::vector<FakeFrame> frames;
  uint32_t max_buffers = 8;
};

// What a test may look at.
struct FakeCameraState {
  int open_handles = 0;
  int mapped_buffers = 0;
  int buffers = 0;
  bool streaming = false;
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytes_per_line = 0;
  uint32_t frames_per_second = 0;
  int input = 0;
  uint64_t standard = 0;
  int queued = 0;
  int frames_delivered = 0;
  int set_format_calls = 0;
  int stream_on_calls = 0;
};

class FakeV4l2Device final : public V4l2Calls {
 public:
  // (request, argument, its size, the fake's result) -> the result to give.
  using AnswerHook = std::function<int(unsigned long request, void* arg, size_t size, int result)>;

  FakeV4l2Device();
  ~FakeV4l2Device() override;
  FakeV4l2Device(const FakeV4l2Device&) = delete;
  FakeV4l2Device& operator=(const FakeV4l2Device&) = delete;

  // The folder the node files are in (V4l2Backend's folder); empty when it could not be made.
  const std::string& folder() const { return folder_; }
  std::string PathOf(const std::string& node) const { return folder_ + "/" + node; }

  void AddCamera(FakeCamera camera);
  // From now on (after `after` more successful calls) every such call fails, until switched
  // off again.
  void SetFailure(FakeCall call, bool fail, int after = 0);
  // Every later call on the node fails with ENODEV; its handles poll readable.
  void Disappear(const std::string& node);
  // Fills up to `count` queued buffers with the next scripted frames while streaming;
  // answers how many.
  int Deliver(const std::string& node, int count = 1);
  // Delivers a scripted frame whenever a buffer is queued while streaming.
  void SetAutoDeliver(bool on);
  void SetAnswerHook(AnswerHook hook);
  FakeCameraState Inspect(const std::string& node) const;

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) override;
  int Munmap(void* start, size_t length) override;

  struct Camera;

 private:
  Camera* FindByPath(const char* path);
  Camera* FindByFd(int fd);
  Camera* FindByNode(const std::string& node) const;
  int Handle(Camera& camera, unsigned long request, void* arg);
  int DeliverLocked(Camera& camera, int count);
  void UpdateReadiness(Camera& camera);

  mutable std::mutex mutex_;
  std::string folder_;
  std::vector<std::unique_ptr<Camera>> cameras_;
  // Whether `call` fails now; counts down a delayed failure.
  bool Fails(FakeCall call);

  struct Failure {
    bool on = false;
    int after = 0;
  };
  Failure failures_[6];
  bool auto_deliver_ = false;
  AnswerHook hook_;
};

}  // namespace kx
