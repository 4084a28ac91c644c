/*
 * Wraps one TCP socket in reads and writes that do not block inside recv or send. ReadExact,
 * ReadSome and WriteAll try the call first; only when the socket is not ready do they check the
 * deadline, wait in poll() and try again. Shutdown sets a flag they test on each turn. The write
 * calls share one lock, while the read calls take none and rely on a single reader.
 */
#include "tools/broker/stream_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kxbroker {
namespace {

constexpr int kMaxPollSliceMs = 1000;

// The poll time-out until `deadline`, at most one slice so that a shutdown flag set between
// two polls is seen soon; -1 without a deadline only when nothing else bounds it.
int TimeoutUntil(SteadyTime deadline) {
  if (deadline == kNoDeadline) return kMaxPollSliceMs;
  // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero time-out; 2500 ms left
  // gives 1000, and a past deadline gives 0.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kMaxPollSliceMs));
}

std::string PeerText(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

SteadyTime DeadlineIn(uint32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// fd_ is declared before peer_, so it already holds the descriptor when PeerText asks for it. The
// text is taken once and stays readable after the peer has gone.
StreamConnection::StreamConnection(kx::UniqueFd fd)
    : fd_(std::move(fd)), peer_(PeerText(fd_.get())) {}

// On false, bytes already read are gone from the socket, so the caller cannot simply start the
// same read again.
bool StreamConnection::ReadExact(std::span<uint8_t> into, SteadyTime deadline) {
  size_t done = 0;
  while (done < into.size()) {
    if (IsShutdown()) return false;
    const ssize_t n = ::recv(fd_.get(), into.data() + done, into.size() - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, TimeoutUntil(deadline)) < 0 && errno != EINTR) return false;
  }
  return true;
}

int StreamConnection::ReadSome(std::span<uint8_t> into, SteadyTime deadline) {
  while (true) {
    if (IsShutdown()) return -1;
    const ssize_t n = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, TimeoutUntil(deadline)) < 0 && errno != EINTR) return -1;
  }
}

bool StreamConnection::WriteAll(std::span<const uint8_t> bytes, SteadyTime deadline) {
  // Held until the last byte, waits included, so another writer cannot land in the middle of these
  // bytes.
  std::lock_guard lock(write_mutex_);
  size_t done = 0;
  while (done < bytes.size()) {
    if (IsShutdown()) return false;
    // Without MSG_NOSIGNAL a send to a closed peer would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t n =
        ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd entry{fd_.get(), POLLOUT, 0};
    if (::poll(&entry, 1, TimeoutUntil(deadline)) < 0 && errno != EINTR) return false;
  }
  return true;
}

int64_t StreamConnection::WriteSome(std::span<const uint8_t> bytes) {
  std::lock_guard lock(write_mutex_);
  while (true) {
    if (IsShutdown()) return -1;
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int StreamConnection::WaitReadable(int wake_fd, int timeout_ms) {
  if (IsShutdown()) return -1;
  pollfd entries[2] = {{fd_.get(), POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
  const int n = ::poll(entries, wake_fd >= 0 ? 2 : 1, timeout_ms);
  // A signal counts as nothing happened, so 0 may come before the time-out is up.
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (IsShutdown()) return -1;
  // The connection wins when both are ready; the wake-up stays pending until its descriptor is
  // read.
  if (entries[0].revents != 0) return 1;
  if (wake_fd >= 0 && entries[1].revents != 0) return 2;
  return 0;
}

int StreamConnection::WaitHangUp(int wake_fd, int timeout_ms) {
  if (IsShutdown()) return -1;
  // POLLIN is left out so that unread data does not end the wait. poll() reports POLLERR and
  // POLLHUP unasked, so a failed connection still gives 1.
  pollfd entries[2] = {{fd_.get(), POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
  const int n = ::poll(entries, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (IsShutdown()) return -1;
  if (entries[0].revents != 0) return 1;
  if (wake_fd >= 0 && entries[1].revents != 0) return 2;
  return 0;
}

bool StreamConnection::Discard(size_t max_bytes) {
  uint8_t scratch[4096];
  while (max_bytes > 0) {
    const ssize_t n = ::recv(fd_.get(), scratch, std::min(max_bytes, sizeof scratch), MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    max_bytes -= static_cast<size_t>(n);
  }
  return true;
}

void StreamConnection::Shutdown() {
  // The flag goes first, so a thread woken by the socket's shutdown finds it set.
  shut_down_.store(true, std::memory_order_release);
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace kxbroker
