#pragma once

// The set-up the benchmarks that drive kxclient processes share: the test broker of this tree on
// a loopback port with a users file, kxclient processes pointed at it and logged in, and a
// command line sent with a wait for its reply or for the post it leads to. Every user of the
// users file logs in with the password "password".
//
// Threads: the benchmark's thread drives the processes; each process's reader thread only
// collects its lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/session/kxclient_process.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"

namespace kx::bench {

using testing::Json;
using testing::KxclientProcess;

// What a benchmark waits at most for a line that crosses loopback and process boundaries; the
// wait ends as soon as the line came.
inline constexpr int kKxclientWaitMs = 20000;

// kxbroker of this tree called `name` on a loopback port, with `users` written to
// dir/users.json and loaded. Null with *error when it did not start or did not take them all.
std::unique_ptr<testing::TestBroker> StartBenchBroker(const std::string& name,
                                                      const std::string& dir,
                                                      std::span<const testing::TestUser> users,
                                                      std::string* error);

// What a kxclient may get beyond the plain set-up: environment entries of its own (on top of
// this process's), and command lines it runs after KXInitialize and before it is pointed at the
// broker, each with the "result" it must answer (the void exports answer null).
struct KxclientSetUp {
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::pair<std::string, Json>> before_server;
};

// A kxclient (`program`) on its own store in dir/user, set to `broker` under `broker_name` and
// logged in as `user`. Null when a step failed: *error says which, with the process's log.
std::unique_ptr<KxclientProcess> StartLoggedIn(const std::string& program, const std::string& dir,
                                               const testing::TestBroker& broker,
                                               const std::string& broker_name,
                                               const std::string& user, std::string* error,
                                               const KxclientSetUp& set_up = {});

// A WM_KX_EVENT post, and its code (the low 16 bits of its word).
bool IsWordPost(const Json& line);
uint32_t CodeOf(const Json& line);

// A media report: the WM_KX_MEDIA post KXM_MEDIA_CONNECTED or KXM_MEDIA_FAILED; and whether a
// report came and said connected.
bool IsMediaReport(const Json& line);
bool IsMediaConnected(const std::optional<Json>& report);

// The next post whose word is `word`, within `ms`.
bool WaitWord(KxclientProcess& p, uint32_t word, int ms = kKxclientWaitMs);

// Sends `line` and waits for its reply: the reply, or nullopt when the line could not be written
// or its reply did not come within `ms`. The cursor stays before the posts the command caused
// (they may come before its reply), so that a wait for them afterwards finds them.
std::optional<Json> Run(KxclientProcess& p, const std::string& line, int ms = kKxclientWaitMs);

// Sends `line` and waits for the first post after it for which `match` holds.
std::optional<Json> SendAndWait(KxclientProcess& p, const std::string& line,
                                const std::function<bool(const Json&)>& match,
                                int ms = kKxclientWaitMs);

// Moves the cursor past every line so far: later waits see only what comes next.
void SkipToEnd(KxclientProcess& p);

// A process's last `count` lines, for the report of a run that went wrong.
std::string TailOf(const KxclientProcess& p, size_t count = 30);

}  // namespace kx::bench
