#pragma once

// The five calls through which the V4L2 code reaches a device. In production they are
// libv4l2's (v4l2_open and its siblings), whose conversion layer adds emulated I420 and RGB
// formats to cameras that only deliver MJPEG, NV12 and the like; the tests put a fake device
// behind them. Each answers as its libc namesake: -1 (MAP_FAILED for Mmap) with errno set.
//
// Threads: an implementation may be called from any thread.

#include <cstddef>
#include <cstdint>

namespace kx {

class V4l2Calls {
 public:
  virtual ~V4l2Calls() = default;

  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) = 0;
  virtual int Munmap(void* start, size_t length) = 0;
};

// libv4l2's calls.
class LibV4l2Calls final : public V4l2Calls {
 public:
  static LibV4l2Calls& Get();

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) override;
  int Munmap(void* start, size_t length) override;
};

}  // namespace kx
