/*
 * Loops send and recv until a whole buffer has moved, and opens the loopback sockets for those
 * loops; the caller closes each returned descriptor.
 */
#include "bench/bench_socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace kx::bench {

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // With the flag, a closed peer gives an error here instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    // 0 is the peer's orderly close, even midway through the buffer.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ListenLoopback(sockaddr_in* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  *address = {};
  // The port is still 0 from the reset, so bind picks one and getsockname writes it back.
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof *address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectLoopback(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Keeps small messages from waiting for earlier ones' acknowledgements.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace kx::bench
