/*
 * Creates a uniquely named folder and points process-wide environment variables into it, so it has
 * to run before engine code reads them, and a second call redirects the whole process.
 */
#include "bench/bench_engine_home.h"

#include <signal.h>
#include <stdlib.h>

#include <vector>

#include "engine/net/socket/local_addresses.h"
#include "tests/support/proxies/free_port.h"

namespace kx::bench {

std::string MakeEngineHome(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  // mkdtemp writes the final name over the six X characters, so it needs a writable buffer that
  // ends in a NUL.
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
  ::setenv("MORVELTA_LISTEN_PORT", std::to_string(kx::testing::PickFreeLoopbackPort()).c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  return dir;
}

}  // namespace kx::bench
