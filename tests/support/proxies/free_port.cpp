#include "tests/support/proxies/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace kx::testing {
namespace {

constexpr int kLowestPort = 10000;
constexpr int kTries = 64;

// Binds a loopback TCP socket to `port` (0: the system picks) and releases it; the port bound,
// or 0.
uint16_t TryBind(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  uint16_t bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    bound = ntohs(address.sin_port);
  }
  ::close(fd);
  return bound;
}

// The lowest local port the kernel gives outgoing connections (32768 when unreadable).
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (range >> low && low > 0 && low <= 65535) return low;
  return 32768;
}

}  // namespace

uint16_t PickFreeLoopbackPort() {
  const int below = FirstEphemeralPort();
  if (below - kLowestPort >= 1000) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowestPort, below - 1);
    for (int i = 0; i < kTries; ++i) {
      if (const uint16_t port = TryBind(static_cast<uint16_t>(pick(random))); port != 0) {
        return port;
      }
    }
  }
  return TryBind(0);
}

}  // namespace kx::testing
