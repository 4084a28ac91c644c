/*
 * Drives one blocking TCP socket to a port on the loopback interface; the descriptor is the only
 * state. Connect opens it and Send pushes all the bytes it is given. The reading calls wait in
 * poll before they touch the socket, so a silent peer costs the given timeout and no more.
 * ReadEnvelope is two Read calls under one deadline. A Read that fails drops the bytes it had
 * already taken, so the place in the stream is lost after it.
 */
#include "tests/tools/broker/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"

namespace kxbroker::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". With no time left,
// poll still reports bytes that have already arrived.
int LeftMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LoopbackClient::~LoopbackClient() { Close(); }

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor this one
// now owns.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool LoopbackClient::Connect(uint16_t port) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without TCP_NODELAY a small write could be held back until earlier bytes are acknowledged.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  return true;
}

bool LoopbackClient::Send(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; otherwise SIGPIPE would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackClient::Send(const std::string& text) {
  return Send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> LoopbackClient::Read(size_t count, int timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<uint8_t> bytes(count);
  size_t done = 0;
  while (done < count) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, LeftMs(deadline)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd_, bytes.data() + done, count - done, 0);
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::optional<std::vector<uint8_t>> LoopbackClient::ReadEnvelope(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::optional<std::vector<uint8_t>> fixed = Read(morvelta::kEnvelopeFixedBytes, timeout_ms);
  morvelta::EnvelopeSizes sizes;
  // The order matters: the sizes are read only once the fixed part is there, and a total below it
  // would make the subtraction further down wrap around. The upper bound limits what the second
  // Read allocates.
  if (!fixed || !morvelta::ReadEnvelopeSizes(*fixed, sizes) || sizes.Total() < fixed->size() ||
      sizes.Total() > morvelta::kMaxEnvelopeHeaderBytes + morvelta::kMaxEnvelopeBodyBytes) {
    return std::nullopt;
  }
  // The rest gets only the time the fixed part left over: with 1000 ms given and 300 ms used, 700
  // ms remain.
  std::optional<std::vector<uint8_t>> rest = Read(sizes.Total() - fixed->size(), LeftMs(deadline));
  if (!rest) return std::nullopt;
  fixed->insert(fixed->end(), rest->begin(), rest->end());
  return fixed;
}

bool LoopbackClient::ClosedWithoutData(int timeout_ms) {
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, timeout_ms) <= 0) return false;
  uint8_t byte = 0;
  const ssize_t n = ::recv(fd_, &byte, 1, 0);
  // A peer that closes with our bytes still unread resets the connection.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool LoopbackClient::Quiet(int timeout_ms) {
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 0;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kxbroker::test
