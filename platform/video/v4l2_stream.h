#pragma once

// V4l2Stream: an opened V4L2 capture node, driven through the five-call seam with memory-
// mapped buffers. Every driver answer is bounded (capture_limits.h): enumerations stop at
// their limit, texts are read up to their first NUL or the end of their field, and a frame
// whose bytesused exceeds its buffer, that is shorter than the negotiated picture, or that
// the driver marked as broken, is requeued unseen.
//
// Threads: as CaptureStream. Dequeue and Requeue only read the buffer table and the picture
// size, which change in AllocateBuffers, FreeBuffers and Start, never while a capture thread
// runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/capture_stream.h"
#include "platform/video/v4l2_calls.h"

namespace kx {

class V4l2Stream final : public CaptureStream {
 public:
  // Takes ownership of `fd`, opened through `calls`.
  V4l2Stream(V4l2Calls& calls, int fd);
  ~V4l2Stream() override;
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;

  bool Describe(CaptureDescription* out) override;
  bool SetFormat(uint32_t fourcc, uint32_t width, uint32_t height) override;
  bool GetFormat(CaptureFormat* out) override;
  bool SetFrameRate(int frames_per_second) override;
  bool SelectInput(int index) override;
  int CurrentInput() override;
  bool SelectStandard(uint64_t id) override;
  bool CurrentStandard(uint64_t* id) override;
  bool AllocateBuffers(uint32_t count) override;
  void FreeBuffers() override;
  bool Start() override;
  void Stop() override;
  WaitHandle wait_handle() override;
  DequeueResult Dequeue(CaptureFrame* frame) override;
  bool Requeue(int index) override;

  // The node's name and whether it captures video (QUERYCAP); false when it cannot be asked.
  bool QueryCard(std::string* name, bool* can_capture);

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  // The ioctl, repeated when a signal interrupted it.
  int Ioctl(unsigned long request, void* arg);
  std::vector<CaptureSizeRange> EnumSizes(uint32_t fourcc);
  std::vector<CaptureInterval> EnumIntervals(uint32_t fourcc, uint32_t width, uint32_t height);
  void UnmapAll();

  V4l2Calls& calls_;
  int fd_;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  size_t min_picture_bytes_ = 1;
};

}  // namespace kx
