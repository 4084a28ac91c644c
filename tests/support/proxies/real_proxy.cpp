/*
 * Writes configurations for dante, tinyproxy and squid, starts the programs and hands back a
 * RealProxy once its port answers. Each Start function checks for root, picks a port, writes it
 * into the configuration and passes it on to LaunchProxy, which tries to connect until that works.
 * A null result comes with the reason in *error. The returned object owns the process, so
 * destroying it stops the proxy. EnsureSocksAccount prepares the account that dante's user name
 * mode checks, so it has to run before a client logs in.
 */
#include "tests/support/proxies/real_proxy.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/proxies/free_port.h"

namespace kx::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);

// A connect that succeeds shows that the port has a listener; the connection is closed at once
// without a byte sent.
bool ConnectsNow(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Run as root, the proxies drop to an account of their own and must still reach their folder.
bool MakeFolderFor(const std::string& path, const char* user, std::string* error) {
  // The error can be ignored because a folder that is still missing makes the chown below fail.
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  const passwd* account = ::getpwnam(user);
  if (account == nullptr || ::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0 ||
      ::chmod(path.c_str(), 0700) != 0) {
    *error = "cannot hand " + path + " to user " + user;
    return false;
  }
  // The parent folders only need to be passable.
  for (auto parent = std::filesystem::path(path).parent_path();
       parent != parent.root_path() && parent != std::filesystem::temp_directory_path();
       parent = parent.parent_path()) {
    ::chmod(parent.c_str(), 0711);
  }
  return true;
}

constexpr char kNeedsRoot[] =
    "the real-proxy tests need root (dante binds as root; the test creates a system account and "
    "hands folders to the proxies' users)";

// GTEST_SKIP returns from the function it is used in, so it gets one of its own.
void SkipForWantOfRoot() { GTEST_SKIP() << kNeedsRoot; }

// Marks the test skipped through RequireRoot and also fills *error, for callers that print it.
bool HaveRoot(std::string* error) {
  if (RequireRoot()) return true;
  *error = kNeedsRoot;
  return false;
}

}  // namespace

bool RequireRoot() {
  if (::geteuid() == 0) return true;
  SkipForWantOfRoot();
  return false;
}

std::string RealProxy::Log() const { return LogText(output_path_) + LogText(log_path_); }

std::unique_ptr<RealProxy> LaunchProxy(const std::string& name, const std::string& dir,
                                       const std::vector<std::string>& argv, uint16_t port,
                                       const std::string& log_path, std::string* error) {
  auto proxy = std::make_unique<RealProxy>();
  proxy->port_ = port;
  proxy->output_path_ = dir + "/" + name + ".out";
  proxy->log_path_ = log_path;
  // A port of 0 means that PickFreeLoopbackPort found none, so nothing is started.
  if (port == 0 || !proxy->process_.Start(argv, proxy->output_path_)) {
    *error = "cannot start " + argv.front();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!ConnectsNow(port)) {
    // The Running check ends the wait early when the program exits, for instance over a
    // configuration it refuses, instead of using up the 15 s.
    if (!proxy->process_.Running() || std::chrono::steady_clock::now() > deadline) {
      // Stopped before the message is built, because reaping the child is what gives exit_status()
      // its value. A program that could not be run shows 127.
      proxy->process_.Stop();
      *error = name + " did not come up on port " + std::to_string(port) + " (status " +
               std::to_string(proxy->process_.exit_status()) + "):\n" + proxy->Log();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return proxy;
}

bool EnsureSocksAccount(const std::string& user, const std::string& password, std::string* error) {
  if (!HaveRoot(error)) return false;
  // The second lookup covers another test program creating the same account after the first one:
  // useradd then fails, yet the account is there.
  if (::getpwnam(user.c_str()) == nullptr &&
      RunProgram({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", user}, "") != 0 &&
      ::getpwnam(user.c_str()) == nullptr) {
    *error = "useradd " + user + " failed";
    return false;
  }
  // Test programs running side by side may hold the shadow file's lock for a moment.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // chpasswd reads user:password lines from standard input, which also keeps the password off
    // the command line.
    if (RunProgram({"/usr/sbin/chpasswd"}, user + ":" + password + "\n") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  *error = "chpasswd for " + user + " failed";
  return false;
}

std::unique_ptr<RealProxy> StartDante(const std::string& dir, bool username_only,
                                      std::string* error) {
  if (!HaveRoot(error)) return nullptr;
  // The name goes into the configuration, log, pid and output file names, so both variants can run
  // side by side in one folder.
  const std::string name = username_only ? "danted-user" : "danted";
  const uint16_t port = PickFreeLoopbackPort();
  const std::string conf = dir + "/" + name + ".conf";
  const std::string log = dir + "/" + name + ".log";
  std::ostringstream text;
  text << "logoutput: " << log << "\n"
       << "internal: 127.0.0.1 port = " << port << "\n"
       << "external: 127.0.0.1\n"
       << "clientmethod: none\n"
       << "socksmethod: " << (username_only ? "username" : "none") << "\n"
       << "user.privileged: root\n"
       << "user.unprivileged: nobody\n"
       << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
       << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
       << "  protocol: tcp\n  log: connect\n}\n";
  if (!WriteFile(conf, text.str())) {
    *error = "cannot write " + conf;
    return nullptr;
  }
  // Without -D danted stays in the foreground, so the pid that ChildProcess holds is the server's
  // own.
  return LaunchProxy(name, dir, {"/usr/sbin/danted", "-f", conf, "-p", dir + "/" + name + ".pid"},
                     port, log, error);
}

std::unique_ptr<RealProxy> StartTinyproxy(const std::string& dir, std::string* error) {
  if (!HaveRoot(error)) return nullptr;
  // tinyproxy gives up root for the configured user, so its pid and log files go into a folder
  // handed to that account.
  const std::string run = dir + "/tinyproxy";
  if (!MakeFolderFor(run, "nobody", error)) return nullptr;
  const uint16_t port = PickFreeLoopbackPort();
  const std::string conf = dir + "/tinyproxy.conf";
  std::ostringstream text;
  // No ConnectPort lines: with none, CONNECT may reach any port.
  text << "Port " << port << "\n"
       << "Listen 127.0.0.1\n"
       << "Allow 127.0.0.1\n"
       << "User nobody\n"
       << "Group nogroup\n"
       << "PidFile \"" << run << "/tinyproxy.pid\"\n"
       << "LogFile \"" << run << "/tinyproxy.log\"\n";
  if (!WriteFile(conf, text.str())) {
    *error = "cannot write " + conf;
    return nullptr;
  }
  // The -d keeps tinyproxy in the foreground, so that the started pid is the one to stop.
  return LaunchProxy("tinyproxy", dir, {"/usr/bin/tinyproxy", "-d", "-c", conf}, port,
                     run + "/tinyproxy.log", error);
}

std::unique_ptr<RealProxy> StartSquid(const std::string& dir, const std::string& user,
                                      const std::string& password, std::string* error) {
  if (!HaveRoot(error)) return nullptr;
  const std::string run = dir + "/squid";
  if (!MakeFolderFor(run, "proxy", error)) return nullptr;

  const std::string hash_file = dir + "/squid.hash";
  // The shell is there for the redirect: RunProgram sends its program's standard output to
  // /dev/null, so the hash has to go through a file. The password itself goes in on standard
  // input.
  if (RunProgram({"/bin/sh", "-c", "/usr/bin/openssl passwd -apr1 -stdin > '" + hash_file + "'"},
                 password + "\n") != 0) {
    *error = "openssl passwd failed";
    return nullptr;
  }
  // Cutting the line end keeps the entry to one line and lets the empty check below catch output
  // that held no hash.
  std::string hash = ReadFile(hash_file);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  const std::string passwd_path = run + "/passwd";
  const passwd* account = ::getpwnam("proxy");
  // The file goes to the same account as the folder, so that squid's password helper can read it.
  if (hash.empty() || !WriteFile(passwd_path, user + ":" + hash + "\n") || account == nullptr ||
      ::chown(passwd_path.c_str(), account->pw_uid, account->pw_gid) != 0) {
    *error = "cannot write the squid password file";
    return nullptr;
  }

  // The free port may be taken again before squid binds it: a few tries, each on a new port,
  // with squid's own log in the message when it still does not come up.
  for (int attempt = 0;; ++attempt) {
    const uint16_t port = PickFreeLoopbackPort();
    const std::string conf = dir + "/squid.conf";
    // squid takes the first http_access line that matches, so the allow has to stand before "deny
    // all". Both names on the allow line must hold, and `authed` is what makes squid ask for
    // credentials. The shutdown_lifetime of 1 second, in place of squid's default 30, lets it exit
    // within the 5 s that Stop waits before SIGKILL.
    std::ostringstream text;
    text << "http_port 127.0.0.1:" << port << "\n"
         << "pid_filename " << run << "/squid.pid\n"
         << "cache deny all\n"
         << "access_log " << run << "/access.log\n"
         << "cache_log " << run << "/cache.log\n"
         << "coredump_dir " << run << "\n"
         << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << passwd_path << "\n"
         << "acl authed proxy_auth REQUIRED\n"
         << "http_access allow localhost authed\n"
         << "http_access deny all\n"
         << "shutdown_lifetime 1 seconds\n";
    if (!WriteFile(conf, text.str())) {
      *error = "cannot write " + conf;
      return nullptr;
    }
    // The -N keeps squid in the foreground as a single process, so stopping the started pid stops
    // the server.
    auto proxy = LaunchProxy("squid", dir, {"/usr/sbin/squid", "-N", "-f", conf}, port,
                             run + "/cache.log", error);
    // Attempts count 0, 1, 2, so the third failure returns null with the last try's message. A
    // success after a failed try leaves the earlier message in *error, so callers must go by the
    // pointer.
    if (proxy != nullptr || attempt == 2) return proxy;
  }
}

}  // namespace kx::testing
