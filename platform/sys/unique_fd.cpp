#include "platform/sys/unique_fd.h"

#include <unistd.h>

namespace kx {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is released either way.
  if (old >= 0 && old != fd) ::close(old);
}

}  // namespace kx
