// The session's connect to its home broker: from SetCurrentServer (the work of
// KXSetCurrentServer: the transport bound anew, two links with their hellos, the status check
// and its answer) to the first KXE_LOGIN_STATE report, against the same exchanges done raw on
// loopback in one run: two TCP connects, a hello of the same size on each and a reply of the
// broker's reply's size back, then the status check's bytes out on the first connection and
// its answer's bytes back on the second. The session's counter "vs_raw" is the ratio of the
// two. The sizes are those of a first connect before the runs (its own name and credential).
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
#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/transport/transport_api.h"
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
// What the session's connect sends and receives: the hello on each link, the broker's reply to
// each, the status check and its answer.
size_t g_hello_bytes = 0;
size_t g_reply_bytes = 0;
size_t g_request_bytes = 0;
size_t g_answer_bytes = 0;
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
size_t EnvelopeBytes(const std::string& source, const char* destination, bool request,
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

// A started session with its host window.
class BenchSession {
 public:
  BenchSession()
      : root_("Client", nullptr, nullptr, true),
        session_(&root_, transport_, kx::SystemClock::Get(), kx::SystemRandom::Get()) {}
  bool Start() {
    const KXWindow window = reports_.window();
    return session_.Start(&window, "") == 0;
  }
  // One connect to the broker, until its login state is reported.
  bool Connect() {
    reports_.Reset();
    return session_.SetCurrentServer(kBrokerName) == 0 && reports_.Wait();
  }

 private:
  morvelta::EngineNode root_;
  morvelta::TransportForwarder transport_;
  morvelta::BrokerSession session_;
  LoginReports reports_;
};

size_t HandshakeBytes(uint8_t version, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  morvelta::BuildHandshake(morvelta::kTransportHandshakeName, version, body, bytes);
  return bytes.size();
}

// The sizes of what a connect exchanges, from a first connect: the session's own name and
// credential are what its hellos and its status check carry.
bool LearnSizes() {
  BenchSession session;
  if (!session.Start() || !session.Connect()) return false;
  char own[256];
  char credential[256];
  size_t needed = 0;
  if (morvelta::NetGetLocalEndpoint(own, sizeof own, &needed) == nullptr ||
      morvelta::TransportGetCredential(credential, sizeof credential, &needed) == nullptr) {
    return false;
  }
  std::vector<uint8_t> body;
  const morvelta::TransportHello hello{morvelta::kLinkSenderWrites, own, credential, kBrokerName};
  if (!morvelta::BuildTransportHelloBody(hello, body)) return false;
  g_hello_bytes = HandshakeBytes(morvelta::kTransportHandshakeVersion, body);
  const morvelta::TransportHelloReply reply{1, morvelta::kTransportReplyAccepted,
                                            morvelta::kKeepAliveIntervalMs,
                                            morvelta::kKeepAliveCount, ""};
  if (!morvelta::BuildTransportHelloReplyBody(reply, body)) return false;
  g_reply_bytes = HandshakeBytes(morvelta::kTransportHandshakeVersion, body);
  morvelta::MessageContainer check;
  check.AddString("Method", "CheckUserLoginStatus");
  morvelta::MessageContainer answer;
  answer.AddString("Method", "UserLoggedin");
  answer.AddInt("Result", 2);
  g_request_bytes = EnvelopeBytes(own, kBrokerName, true, check);
  g_answer_bytes = EnvelopeBytes(kBrokerName, own, false, answer);
  return true;
}

bool ReceiveSized(int fd, std::vector<uint8_t>& buffer, size_t size) {
  buffer.resize(size);
  return ReceiveAll(fd, buffer.data(), size);
}

void BM_RawConnectAndRoundTrip(benchmark::State& state) {
  sockaddr_in address{};
  const int listener = kx::bench::ListenLoopback(&address);
  std::atomic<bool> stop{false};
  // The broker's side: both links with their hellos and replies, then the check on the first
  // and its answer on the second.
  std::thread server([&] {
    std::vector<uint8_t> in;
    const std::vector<uint8_t> reply(g_reply_bytes, 0x5A);
    const std::vector<uint8_t> answer(g_answer_bytes, 0x5B);
    while (!stop.load()) {
      const int writes = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (writes < 0) break;
      const int reads = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (reads < 0) {
        ::close(writes);
        break;
      }
      const int on = 1;
      ::setsockopt(writes, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(reads, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (ReceiveSized(writes, in, g_hello_bytes) && SendAll(writes, reply.data(), reply.size()) &&
          ReceiveSized(reads, in, g_hello_bytes) && SendAll(reads, reply.data(), reply.size()) &&
          ReceiveSized(writes, in, g_request_bytes)) {
        SendAll(reads, answer.data(), answer.size());
      }
      ::close(reads);
      ::close(writes);
    }
  });
  const std::vector<uint8_t> hello(g_hello_bytes, 0xA5);
  const std::vector<uint8_t> request(g_request_bytes, 0xA6);
  std::vector<uint8_t> in;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Both links are opened before either hello goes out, as the two connect threads do.
    const int writes = kx::bench::ConnectLoopback(address);
    const int reads = kx::bench::ConnectLoopback(address);
    const bool ok =
        writes >= 0 && reads >= 0 && SendAll(writes, hello.data(), hello.size()) &&
        SendAll(reads, hello.data(), hello.size()) && ReceiveSized(writes, in, g_reply_bytes) &&
        ReceiveSized(reads, in, g_reply_bytes) && SendAll(writes, request.data(), request.size()) &&
        ReceiveSized(reads, in, g_answer_bytes);
    if (writes >= 0) ::close(writes);
    if (reads >= 0) ::close(reads);
    if (!ok) {
      state.SkipWithError("raw connects and exchanges failed");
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
  BenchSession session;
  if (!session.Start()) {
    state.SkipWithError("the session did not start");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!session.Connect()) {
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
  state.counters["hello_bytes"] = static_cast<double>(g_hello_bytes);
  state.counters["reply_bytes"] = static_cast<double>(g_reply_bytes);
  state.counters["request_bytes"] = static_cast<double>(g_request_bytes);
  state.counters["answer_bytes"] = static_cast<double>(g_answer_bytes);
}
BENCHMARK(BM_SessionConnect)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = kx::bench::MakeEngineHome("kx-bench-session");
  if (g_dir.empty()) return 1;

  int status = 0;
  if (!StartBroker()) {
    std::fprintf(stderr, "bench_session_connect: the broker did not start\n");
    status = 1;
  } else {
    morvelta::SetServer(kBrokerName, "127.0.0.1", std::to_string(g_broker->port()).c_str());
    if (!LearnSizes()) {
      std::fprintf(stderr, "bench_session_connect: the first connect failed\n%s\n",
                   g_broker->Log().c_str());
      status = 1;
    } else {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  g_broker.reset();
  if (status == 0) std::filesystem::remove_all(g_dir);
  return status;
}
