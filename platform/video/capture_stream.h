#pragma once

// CaptureStream: one opened camera. It is told a format, a frame rate, an input and an analog
// standard, gets its buffers, is started and stopped, and hands out frames: the owner waits on
// wait_handle() (in a kx::WaitAny set), dequeues a frame, uses it and requeues it.
//
// Threads: one owner thread makes every call, except that Dequeue and Requeue may run on
// one capture thread at the same time as the owner's Describe, SetFrameRate, SelectInput,
// CurrentInput, SelectStandard and CurrentStandard. AllocateBuffers, FreeBuffers, Start and
// Stop are made only while no capture thread dequeues.

#include <cstddef>
#include <cstdint>

#include "platform/sys/wait_handle.h"
#include "platform/video/capture_description.h"

namespace kx {

// The format a driver settled on.
struct CaptureFormat {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Bytes per line of the first plane; the chroma planes of planar formats have half.
  uint32_t bytes_per_line = 0;
  uint32_t size_image = 0;
};

struct CaptureFrame {
  int index = -1;
  const uint8_t* data = nullptr;
  size_t bytes = 0;
  // Capture time on the monotonic clock in 100-ns units.
  int64_t timestamp_100ns = 0;
};

enum class DequeueResult {
  kFrame,   // `frame` holds a frame, to be requeued
  kNone,    // nothing now (no frame ready, or a broken frame was dropped)
  kFailed,  // the stream is gone (device unplugged, or it stopped working): wait no more
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;

  // The camera's formats, inputs and standards, each list bounded (capture_limits.h).
  virtual bool Describe(CaptureDescription* out) = 0;

  // Asks for a format; the driver may settle on another (GetFormat tells).
  virtual bool SetFormat(uint32_t fourcc, uint32_t width, uint32_t height) = 0;
  virtual bool GetFormat(CaptureFormat* out) = 0;
  virtual bool SetFrameRate(int frames_per_second) = 0;

  // -1 when the device has no inputs or cannot tell.
  virtual bool SelectInput(int index) = 0;
  virtual int CurrentInput() = 0;
  virtual bool SelectStandard(uint64_t id) = 0;
  virtual bool CurrentStandard(uint64_t* id) = 0;

  // Asks for `count` buffers and maps them; false leaves none.
  virtual bool AllocateBuffers(uint32_t count) = 0;
  virtual void FreeBuffers() = 0;
  // Queues every buffer and starts streaming.
  virtual bool Start() = 0;
  // Stops streaming; every buffer is back with the owner.
  virtual void Stop() = 0;

  // Ready when a frame may be dequeued, or when the stream failed.
  virtual WaitHandle wait_handle() = 0;
  virtual DequeueResult Dequeue(CaptureFrame* frame) = 0;
  virtual bool Requeue(int index) = 0;
};

}  // namespace kx
