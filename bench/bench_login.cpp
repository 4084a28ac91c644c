// The login: from KXLoginToServer (the work of LoginToServer on the session thread: the
// "LoginUser" request) to the logged-in report, with the endpoint registered once before, and
// a logout between runs that is not timed; against a bare request and response of the same
// byte counts over an established TCP connection on loopback, in one run. The login's counter
// "vs_raw" is the ratio of the two.
//
// The broker is kxbroker from this tree, started on a loopback port for the run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_engine_home.h"
#include "bench/bench_socket.h"
#include "engine/core/message/message_container.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/servers/server_list.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/transport/transport_envelope.h"
#include "engine/session/broker_session.h"
#include "engine/session/transport_forwarder.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/system_random.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"

namespace {

using kx::bench::ReceiveAll;
using kx::bench::SendAll;

constexpr char kBrokerName[] = "BNCH:1";
// Stands for the client's side in the two sample envelopes; only the resulting sizes are used.
constexpr char kIssuedName[] = "BNCH:2";
constexpr auto kWait = std::chrono::seconds(10);
// What the benchmark waits for after connecting and again after each logout. Words are compared
// whole, so a logged-in report does not satisfy it.
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
const kx::testing::TestUser kUsers[] = {
    {.name = "alice", .display = "Alice Example", .call_id = "1001", .rights = 1009}};

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
// Both sizes are computed in main before any benchmark runs; the raw round trip sends exactly
// these byte counts.
size_t g_request_bytes = 0;
size_t g_reply_bytes = 0;
// Mean nanoseconds of a raw round trip, left by BM_RawRoundTrip for BM_Login. It stays 0 when the
// raw benchmark is filtered out or did not finish an iteration.
double g_raw_ns = 0;

// When the users cannot be loaded, this returns false with g_broker still set; main resets it in
// either case.
bool StartBroker() {
  kx::testing::TestBrokerOptions options;
  options.name = kBrokerName;
  options.keepalives = false;
  std::string error;
  g_broker = kx::testing::TestBroker::Start(options, &error);
  if (!g_broker) {
    std::fprintf(stderr, "bench_login: %s\n", error.c_str());
    return false;
  }
  error = kx::testing::LoadTestUsers(*g_broker, g_dir, kUsers);
  if (!error.empty()) std::fprintf(stderr, "bench_login: %s\n", error.c_str());
  return error.empty();
}

// Builds the whole message and measures it, so the raw benchmark's byte counts follow changes in
// the container or envelope format.
size_t EnvelopeBytes(const char* source, const char* destination, bool request,
                     const morvelta::MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  morvelta::TransportEnvelope envelope;
  envelope.Build(request, 1, {source, "LOGIN", "15", destination, "LOGIN"}, 20000, bytes);
  return envelope.bytes().size();
}

// The host window: wakes the benchmark at the report it waits for.
class LoginReports {
 public:
  KXWindow window() { return KXWindow{&LoginReports::Post, this}; }
  // Call this before the action that causes the report. The report comes through the callback and
  // may arrive before Wait is reached; `seen_` then remembers it, while arming afterwards would
  // erase it.
  void Expect(uint32_t word) {
    std::lock_guard lock(mutex_);
    expected_ = word;
    seen_ = false;
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a report that came before the wait as well as spurious wake-ups. The
    // answer is false after ten seconds without the report.
    return changed_.wait_for(lock, kWait, [this] { return seen_; });
  }

 private:
  // The C-style callback gets the object back through `user`. Other messages and other words are
  // dropped, so an intermediate report cannot end the wait.
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t) {
    auto* self = static_cast<LoginReports*>(user);
    if (msg != WM_KX_EVENT) return;
    std::lock_guard lock(self->mutex_);
    if (static_cast<uint32_t>(wparam) != self->expected_) return;
    self->seen_ = true;
    self->changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t expected_ = 0;
  bool seen_ = false;
};

// A server thread answers fixed-size requests with fixed-size replies. Both ends know the lengths,
// so no framing is needed and the time is that of the socket calls and the thread switches.
void BM_RawRoundTrip(benchmark::State& state) {
  sockaddr_in address{};
  const int listener = kx::bench::ListenLoopback(&address);
  std::thread server([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<uint8_t> request(g_request_bytes);
    const std::vector<uint8_t> reply(g_reply_bytes, 0x5A);
    // Ends when the client closes its socket, because the receive then comes up short.
    while (ReceiveAll(fd, request.data(), request.size()) &&
           SendAll(fd, reply.data(), reply.size())) {
    }
    ::close(fd);
  });
  // Without a listener there is no connection attempt; accept4 fails on the invalid descriptor as
  // well, so the thread ends by itself.
  const int fd = listener < 0 ? -1 : kx::bench::ConnectLoopback(address);
  bool ok = fd >= 0;
  const std::vector<uint8_t> request(g_request_bytes, 0xA5);
  std::vector<uint8_t> reply(g_reply_bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ok = ok && SendAll(fd, request.data(), request.size()) &&
         ReceiveAll(fd, reply.data(), reply.size());
    if (!ok) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (fd >= 0) ::close(fd);
  ::shutdown(listener, SHUT_RDWR);
  // Two steps before this let the thread finish: closing the client socket ends its receive loop,
  // and the shutdown wakes an accept that never got a connection. The listener is closed only
  // after the join, as the thread uses it by reference.
  server.join();
  if (listener >= 0) ::close(listener);
  // The benchmark library may call this function several times while it looks for an iteration
  // count; the last call's mean is the one that stays.
  if (state.iterations() > 0) {
    g_raw_ns = std::chrono::duration<double, std::nano>(elapsed).count() /
               static_cast<double>(state.iterations());
  }
}
// Registered before BM_Login, which divides by the mean measured here.
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

// Runs a full session inside this process against the broker. Each step arms the expected report,
// makes the call, then waits, since a return value of 0 alone does not say that the broker has
// answered.
void BM_Login(benchmark::State& state) {
  morvelta::EngineNode root("Client", nullptr, nullptr, true);
  morvelta::TransportForwarder transport;
  morvelta::BrokerSession session(&root, transport, kx::SystemClock::Get(),
                                  kx::SystemRandom::Get());
  LoginReports reports;
  const KXWindow window = reports.window();
  if (session.Start(&window, "") != 0) {
    state.SkipWithError("the session did not start");
    return;
  }
  // Connected, then registered and logged in once: the timed logins use the stored key.
  reports.Expect(kOnline);
  if (session.SetCurrentServer(kBrokerName) != 0 || !reports.Wait()) {
    state.SkipWithError("not online");
    return;
  }
  reports.Expect(kLoggedIn);
  if (session.LoginToServer("alice", "password", 0) != 0 || !reports.Wait()) {
    state.SkipWithError("the first login failed");
    return;
  }
  double total_ns = 0;
  for (auto _ : state) {
    reports.Expect(kOnline);
    if (session.LogoutServer() != 0 || !reports.Wait()) {
      state.SkipWithError("no logout report");
      break;
    }
    // Armed before the clock is read, so this preparation is not counted as login time.
    reports.Expect(kLoggedIn);
    const auto start = std::chrono::steady_clock::now();
    if (session.LoginToServer("alice", "password", 0) != 0 || !reports.Wait()) {
      state.SkipWithError("no login report");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Only the stretch from the login call to its report is handed over, in seconds; the logout
    // above stays out of the result.
    state.SetIterationTime(took.count());
    total_ns += took.count() * 1e9;
  }
  if (state.iterations() > 0 && g_raw_ns > 0) {
    // The mean login over the mean raw trip: 200000 ns against 20000 ns gives 10. It is left out
    // when there is no raw figure to divide by.
    state.counters["vs_raw"] = total_ns / static_cast<double>(state.iterations()) / g_raw_ns;
  }
  state.counters["request_bytes"] = static_cast<double>(g_request_bytes);
  state.counters["reply_bytes"] = static_cast<double>(g_reply_bytes);
}
// Manual time makes the library use the values from SetIterationTime instead of its own clock.
BENCHMARK(BM_Login)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: the server list and the sessions below depend on the environment it sets.
  g_dir = kx::bench::MakeEngineHome("kx-bench-login");
  if (g_dir.empty()) return 1;

  // The login request and its answer as they cross the wire.
  morvelta::MessageContainer login;
  login.AddString("Method", "LoginUser");
  login.AddString("Name", "alice");
  login.AddBinary("Password", "5F9706BFAF87B74CDA08AE7B830DC6D0", 32);
  morvelta::MessageContainer answer;
  // Only the length of this field matters here, as the message is built to be measured and is not
  // sent.
  const uint8_t time[16] = {};
  answer.AddString("Method", "UserLoggedin");
  answer.AddInt("Result", 0);
  answer.AddString("UserName", "alice");
  answer.AddString("DisplayName", "Alice Example");
  answer.AddString("CallId", "1001");
  answer.AddInt("Rights", 1009);
  answer.AddBool("AutoLogin", false);
  answer.AddBinary("time", time, sizeof time);
  // The two names swap places between request and answer, as the answer travels the other way.
  g_request_bytes = EnvelopeBytes(kIssuedName, kBrokerName, true, login);
  g_reply_bytes = EnvelopeBytes(kBrokerName, kIssuedName, false, answer);

  int status = 0;
  if (!StartBroker()) {
    std::fprintf(stderr, "bench_login: the broker did not start\n");
    status = 1;
  } else {
    // Possible only now, because the port is known once the broker runs. BM_Login later finds the
    // broker by this name.
    morvelta::SetServer(kBrokerName, "127.0.0.1", std::to_string(g_broker->port()).c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // The broker goes before the folder that holds its users file. After a failed start the folder
  // is left in place.
  g_broker.reset();
  if (status == 0) std::filesystem::remove_all(g_dir);
  return status;
}
