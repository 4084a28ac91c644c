/*
 * Forwards each call unchanged to libv4l2, which can convert pixel formats in user space, and
 * passes its result straight back.
 */
#include <libv4l2.h>

#include "platform/video/v4l2_calls.h"

namespace kx {

LibV4l2Calls& LibV4l2Calls::Get() {
  // Built on first use, which C++ makes thread-safe, and shared by every caller.
  static LibV4l2Calls calls;
  return calls;
}

int LibV4l2Calls::Open(const char* path, int flags) { return v4l2_open(path, flags); }

int LibV4l2Calls::Close(int fd) { return v4l2_close(fd); }

int LibV4l2Calls::Ioctl(int fd, unsigned long request, void* arg) {
  return v4l2_ioctl(fd, request, arg);
}

void* LibV4l2Calls::Mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
  return v4l2_mmap(start, length, prot, flags, fd, offset);
}

int LibV4l2Calls::Munmap(void* start, size_t length) { return v4l2_munmap(start, length); }

}  // namespace kx
