// The session's connect to its home broker: from SetCurrentServer (the work of
// KXSetCurrentServer: the transport bound anew, two links with their hellos, the status check
// and its answer) to the first KXE_LOGIN_STATE report, against a bare TCP connect plus one
// request and response of the same byte counts on loopback, in one run; the session's counter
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
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

namespace {

using kx::bench::ReceiveAll;
using kx::bench::SendAll;

constexpr char kBrokerName[] = "BNCH:1";
constexpr auto kWait = std::chrono::seconds(10);

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
size_t g_request_bytes = 0;
size_t g_reply_bytes = 0;
double g_raw_ns = 0;

bool StartBroker() {
  kx::testing::TestBrokerOptions options;
  options.name = kBrokerName;
  options.keepalives = false;
  std::string error;
  g_broker = kx::testing::TestBroker::Start(options, &error);
  if (!g_broker) std::fprintf(stderr, "bench_session_connect: %s\n", error.c_str());
  return g_broker != nullptr;
}

// The sizes of the status check and its answer on the wire.
size_t EnvelopeBytes(const char* source, const char* destination, bool request,
                     const morvelta::MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  morvelta::TransportEnvelope envelope;
  envelope.Build(request, 1, {source, "LOGIN", "15", destination, "LOGIN"}, 20000, bytes);
  return envelope.bytes().size();
}

// The host window: wakes the benchmark at each login-state report.
class LoginReports {
 public:
  KXWindow window() { return KXWindow{&LoginReports::Post, this}; }
  void Reset() {
    std::lock_guard lock(mutex_);
    seen_ = false;
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [this] { return seen_; });
  }

 private:
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t) {
    auto* self = static_cast<LoginReports*>(user);
    if (msg != WM_KX_EVENT || (wparam & 0xFFFF) != KXE_LOGIN_STATE) return;
    std::lock_guard lock(self->mutex_);
    self->seen_ = true;
    self->changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool seen_ = false;
};

void BM_RawConnectAndRoundTrip(benchmark::State& state) {
  sockaddr_in address{};
  const int listener = kx::bench::ListenLoopback(&address);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    std::vector<uint8_t> request(g_request_bytes);
    const std::vector<uint8_t> reply(g_reply_bytes, 0x5A);
    while (!stop.load()) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (ReceiveAll(fd, request.data(), request.size())) {
        SendAll(fd, reply.data(), reply.size());
      }
      ::close(fd);
    }
  });
  const std::vector<uint8_t> request(g_request_bytes, 0xA5);
  std::vector<uint8_t> reply(g_reply_bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = kx::bench::ConnectLoopback(address);
    const bool ok = fd >= 0 && SendAll(fd, request.data(), request.size()) &&
                    ReceiveAll(fd, reply.data(), reply.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("raw connect and round trip failed");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stop = true;
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  if (listener >= 0) ::close(listener);
  if (state.iterations() > 0) {
    g_raw_ns = std::chrono::duration<double, std::nano>(elapsed).count() /
               static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_RawConnectAndRoundTrip)->UseRealTime();

void BM_SessionConnect(benchmark::State& state) {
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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    reports.Reset();
    if (session.SetCurrentServer(kBrokerName) != 0 || !reports.Wait()) {
      state.SkipWithError("no login state reported");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0 && g_raw_ns > 0) {
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() /
                      static_cast<double>(state.iterations());
    state.counters["vs_raw"] = ns / g_raw_ns;
  }
  state.counters["request_bytes"] = static_cast<double>(g_request_bytes);
  state.counters["reply_bytes"] = static_cast<double>(g_reply_bytes);
}
BENCHMARK(BM_SessionConnect)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = kx::bench::MakeEngineHome("kx-bench-session");
  if (g_dir.empty()) return 1;

  morvelta::MessageContainer check;
  check.AddString("Method", "CheckUserLoginStatus");
  morvelta::MessageContainer answer;
  answer.AddString("Method", "UserLoggedin");
  answer.AddInt("Result", 2);
  g_request_bytes = EnvelopeBytes("(**):123456789", kBrokerName, true, check);
  g_reply_bytes = EnvelopeBytes(kBrokerName, "(**):123456789", false, answer);

  int status = 0;
  if (!StartBroker()) {
    std::fprintf(stderr, "bench_session_connect: the broker did not start\n");
    status = 1;
  } else {
    morvelta::SetServer(kBrokerName, "127.0.0.1", std::to_string(g_broker->port()).c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  g_broker.reset();
  if (status == 0) std::filesystem::remove_all(g_dir);
  return status;
}
