/*
 * Accepts TCP connections on the loopback interface, with a wait another thread can end. Open
 * pairs the listening socket with an eventfd, Accept polls both, and Wake writes to the eventfd.
 * Nothing reads that eventfd, so it stays readable and each later Accept returns an invalid
 * descriptor too.
 */
#include "tools/broker/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxbroker {

bool LoopbackListener::Open(uint16_t port, std::string& error) {
  wake_ = kx::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Non-blocking, because a connection poll reported can be gone by the time accept4 runs; a
  // blocking accept4 would then hang where Wake cannot end it.
  fd_ = kx::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!wake_ || !fd_) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    fd_.reset();
    return false;
  }
  // For port 0, getsockname has replaced the 0 with the port the system chose.
  port_ = ntohs(address.sin_port);
  return true;
}

kx::UniqueFd LoopbackListener::Accept() {
  while (fd_) {
    pollfd entries[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return kx::UniqueFd();
    }
    if (entries[1].revents != 0) return kx::UniqueFd();
    if (entries[0].revents == 0) continue;
    kx::UniqueFd accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted) {
      // Envelopes go out whole in one send each; none should wait for the last one's ACK.
      const int on = 1;
      ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return accepted;
    }
    // A connection that went away before it was taken, or a passing shortage: try again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR &&
        errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) {
      return kx::UniqueFd();
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection still waiting keeps the socket readable, so polling it again at once would
      // spin. This waits up to 100 ms on the eventfd alone, leaving time for descriptors or memory
      // to be freed.
      pollfd wait{wake_.get(), POLLIN, 0};
      if (::poll(&wait, 1, 100) > 0) return kx::UniqueFd();
    }
  }
  return kx::UniqueFd();
}

void LoopbackListener::Wake() {
  if (!wake_) return;
  const uint64_t one = 1;
  // A full counter is already a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace kxbroker
