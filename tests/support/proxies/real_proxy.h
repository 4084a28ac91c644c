#pragma once

// Real proxy programs from Debian, started for tests on free loopback ports with private
// configurations in a folder of the caller's, and stopped by pid: dante (SOCKS 4 and 5),
// tinyproxy and squid (HTTP CONNECT). Nothing listens beyond 127.0.0.1.
//
// Threads: the thread that started them.

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/proxies/child_process.h"

namespace kx::testing {

class RealProxy {
 public:
  uint16_t port() const { return port_; }
  void RequestStop() { process_.RequestStop(); }
  void Stop() { process_.Stop(); }
  // What the proxy printed, then its own log file: the proxies write what they did there.
  std::string Log() const;

 private:
  friend std::unique_ptr<RealProxy> LaunchProxy(const std::string&, const std::string&,
                                                const std::vector<std::string>&, uint16_t,
                                                const std::string&, std::string*);
  ChildProcess process_;
  uint16_t port_ = 0;
  std::string output_path_;
  std::string log_path_;
};

// The real proxies need root: dante binds as root, and the tests create a system account and
// hand folders to the proxies' users. Without root this marks the running test skipped with
// that reason (GTEST_SKIP) and answers false; call it in SetUp or first in the test and return
// when it answers false. The Start functions below check it too, so no test fails for want of
// root.
bool RequireRoot();

// Starts argv, its output going to dir/<name>.out, and waits until the port accepts (or the
// program exits, or 15 s pass). `log_path` is the log file its configuration names. Null with
// *error explaining why, with both logs.
std::unique_ptr<RealProxy> LaunchProxy(const std::string& name, const std::string& dir,
                                       const std::vector<std::string>& argv, uint16_t port,
                                       const std::string& log_path, std::string* error);

// The system account dante checks user names and passwords against: created when missing,
// its password set every time. Needs root (see RequireRoot).
bool EnsureSocksAccount(const std::string& user, const std::string& password, std::string* error);

// dante on its own port: without authentication, or with user name and password only
// (system accounts, see EnsureSocksAccount). It logs each connection it passes to
// dir/danted.log (dir/danted-user.log).
std::unique_ptr<RealProxy> StartDante(const std::string& dir, bool username_only,
                                      std::string* error);
// tinyproxy without authentication, CONNECT allowed to any port.
std::unique_ptr<RealProxy> StartTinyproxy(const std::string& dir, std::string* error);
// squid requiring Basic credentials (answers 407 without or with wrong ones).
std::unique_ptr<RealProxy> StartSquid(const std::string& dir, const std::string& user,
                                      const std::string& password, std::string* error);

}  // namespace kx::testing
