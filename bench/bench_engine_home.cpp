#include "bench/bench_engine_home.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "engine/net/socket/local_addresses.h"

namespace kx::bench {

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string MakeEngineHome(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return "";
  const std::string dir = name.data();
  ::setenv("MORVELTA_HKCU_DB", (dir + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (dir + "/hklm.sqlite").c_str(), 1);
  ::setenv("MORVELTA_KEY_FILE", (dir + "/user.key").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("MORVELTA_MACHINE_ID_FILE", (dir + "/machine-id").c_str(), 1);
  ::setenv(morvelta::kLocalAddressesVariable, "127.0.0.1", 1);
  ::setenv("MORVELTA_LISTEN_PORT", std::to_string(FreeLoopbackPort()).c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  return dir;
}

}  // namespace kx::bench
