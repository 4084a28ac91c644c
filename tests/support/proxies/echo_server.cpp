/*
 * Runs a loopback echo server with one thread for accepting and one for each connection. Every
 * thread polls its socket together with the read end of the stop pipe. Stop writes one byte that
 * no thread reads, so the pipe stays readable and wakes them all; it then joins them and closes
 * the descriptors.
 */
#include "tests/support/proxies/echo_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kx::testing {

EchoServer::~EchoServer() { Stop(); }

bool EchoServer::Start() {
  if (::pipe2(stop_fds_, O_CLOEXEC) != 0) return false;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  // The port stays 0 here, so bind picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void EchoServer::Stop() {
  if (stop_fds_[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(stop_fds_[1], "x", 1);
  }
  // The accept thread goes first: once it has ended, nothing adds to connections_ while they are
  // joined.
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (std::thread& connection : connections_) connection.join();
    connections_.clear();
  }
  // Closed only after the joins, since the threads poll these; the -1 lets a second Stop pass over
  // them.
  for (int* fd : {&listen_fd_, &stop_fds_[0], &stop_fds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void EchoServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Echo(fd); });
  }
}

void EchoServer::Echo(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  ::close(fd);
}

}  // namespace kx::testing
