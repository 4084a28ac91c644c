// A chat text from alice's KXSendMessage to bob's host window through the broker, against the
// same bytes relayed over bare TCP through a forwarding thread (two hops) on loopback, in one
// run; the chat's counter "vs_raw" is the ratio of the two. Then 10,000 texts arrive at bob
// while a timer of his session, re-armed every 100 ms, notes how late each firing came: the
// counter "max_late_ms" is the largest delay, which must stay within one 100 ms tick, and
// "arrived" how many of the texts the broker delivered (its outbox to bob is bounded).
//
// Bob is a session in this process (its host window wakes the benchmark); alice is a kxclient
// process of this tree fed on its standard input, so each text starts with a line written to
// her pipe. The broker is kxbroker from this tree, started on a loopback port for the run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/bench_kxclient.h"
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
#include "tests/integration/session/kxclient_process.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"

namespace {

using kx::bench::ReceiveAll;
using kx::bench::SendAll;

constexpr char kBrokerName[] = "BNCH:1";
constexpr char kText[] = "Hello Bob, this is a chat text of ordinary length.";
constexpr auto kWait = std::chrono::seconds(20);
constexpr int kFloodTexts = 10000;
// The probe timer's period: one session tick.
constexpr uint32_t kProbePeriodMs = 100;
const kx::testing::TestUser kUsers[] = {{.name = "alice"}, {.name = "bob"}};

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
size_t g_request_bytes = 0;
size_t g_relayed_bytes = 0;
double g_raw_ns = 0;

size_t EnvelopeBytes(const char* source, const char* destination, bool request,
                     const morvelta::MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  morvelta::TransportEnvelope envelope;
  envelope.Build(request, 1, {source, "CHAT", "", destination, "CHAT"}, 20000, bytes);
  return envelope.bytes().size();
}

// Bob's host window: counts the chat posts and wakes the benchmark.
class ChatPosts {
 public:
  KXWindow window() { return KXWindow{&ChatPosts::Post, this}; }
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool WaitFor(uint64_t count, std::chrono::milliseconds wait = kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return count_ >= count; });
  }
  bool WaitLoggedIn() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return logged_in_; });
  }

 private:
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t) {
    auto* self = static_cast<ChatPosts*>(user);
    if (msg != WM_KX_EVENT) return;
    std::lock_guard lock(self->mutex_);
    if ((wparam & KXS_CHAT) != 0) ++self->count_;
    if ((wparam & KXS_LOGGEDIN) != 0) self->logged_in_ = true;
    self->changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
  bool logged_in_ = false;
};

// A timer of bob's session re-armed every tick from its own action: how late each firing
// came after its deadline. Runs on the session thread.
class TickProbe {
 public:
  // Before the session's thread runs.
  void Attach(morvelta::RequestTimerTable* timers) { timers_ = timers; }
  void Fire() {
    const uint32_t now = kx::SystemClock::Get().NowMs();
    if (armed_) {
      const int32_t late = static_cast<int32_t>(now - deadline_ms_);
      int32_t seen = max_late_ms_.load();
      while (late > seen && !max_late_ms_.compare_exchange_weak(seen, late)) {
      }
      fired_.fetch_add(1);
    }
    timers_->Arm(morvelta::kTimerUserDetails, kProbePeriodMs);
    deadline_ms_ = timers_->DeadlineOf(morvelta::kTimerUserDetails).value_or(now);
    armed_ = true;
  }
  void Reset() { max_late_ms_ = 0; }
  int32_t max_late_ms() const { return max_late_ms_.load(); }
  uint64_t fired() const { return fired_.load(); }

 private:
  morvelta::RequestTimerTable* timers_ = nullptr;
  uint32_t deadline_ms_ = 0;
  bool armed_ = false;
  std::atomic<int32_t> max_late_ms_{0};
  std::atomic<uint64_t> fired_{0};
};

// In this order, so that bob's thread has ended before what it posts to and fires goes.
struct Parties {
  ChatPosts posts;
  KXWindow window = posts.window();
  TickProbe probe;
  morvelta::EngineNode root{"Client", nullptr, nullptr, true};
  morvelta::TransportForwarder transport;
  morvelta::BrokerSession bob{&root, transport, kx::SystemClock::Get(), kx::SystemRandom::Get()};
  std::unique_ptr<kx::testing::KxclientProcess> alice;
};
Parties* g_parties = nullptr;

bool StartParties(Parties& p) {
  if (!g_broker->Do("login-arm * bob")) return false;
  // Before the thread runs: the probe's action replaces the one of its timer type.
  p.probe.Attach(&p.bob.timers());
  p.bob.timers().SetAction(morvelta::kTimerUserDetails, [&p] { p.probe.Fire(); });
  morvelta::SetServer(kBrokerName, "127.0.0.1", std::to_string(g_broker->port()).c_str());
  if (p.bob.Start(&p.window, "") != 0 || p.bob.SetCurrentServer(kBrokerName) != 0 ||
      !p.posts.WaitLoggedIn()) {
    std::fprintf(stderr, "bench_chat: bob did not log in\n");
    return false;
  }
  // Alice logs in with her password: nothing armed may log her in as bob.
  std::string error;
  if (!g_broker->Do("login-disarm *")) return false;
  p.alice =
      kx::bench::StartLoggedIn(KXCLIENT_PROGRAM, g_dir, *g_broker, kBrokerName, "alice", &error);
  if (!p.alice) std::fprintf(stderr, "bench_chat: %s\n", error.c_str());
  return p.alice != nullptr;
}

void BM_RawTwoHopRelay(benchmark::State& state) {
  const auto listen = [](sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return fd;
  };
  const auto connect_to = [](const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
  };
  sockaddr_in relay_address{};
  sockaddr_in receiver_address{};
  const int relay_listener = listen(relay_address);
  const int receiver_listener = listen(receiver_address);
  const int sender = connect_to(relay_address);
  // The forwarding thread: what the sender wrote, as the relayed bytes, to the receiver.
  std::thread relay([&] {
    const int in = ::accept4(relay_listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int out = connect_to(receiver_address);
    std::vector<uint8_t> request(g_request_bytes);
    const std::vector<uint8_t> relayed(g_relayed_bytes, 0x5A);
    while (ReceiveAll(in, request.data(), request.size()) &&
           SendAll(out, relayed.data(), relayed.size())) {
    }
    ::close(in);
    ::close(out);
  });
  const int receiver = ::accept4(receiver_listener, nullptr, nullptr, SOCK_CLOEXEC);
  const std::vector<uint8_t> request(g_request_bytes, 0xA5);
  std::vector<uint8_t> relayed(g_relayed_bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!SendAll(sender, request.data(), request.size()) ||
        !ReceiveAll(receiver, relayed.data(), relayed.size())) {
      state.SkipWithError("raw relay failed");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::close(sender);
  relay.join();
  for (const int fd : {receiver, relay_listener, receiver_listener}) ::close(fd);
  if (state.iterations() > 0) {
    g_raw_ns = std::chrono::duration<double, std::nano>(elapsed).count() /
               static_cast<double>(state.iterations());
  }
  state.counters["request_bytes"] = static_cast<double>(g_request_bytes);
  state.counters["relayed_bytes"] = static_cast<double>(g_relayed_bytes);
}
BENCHMARK(BM_RawTwoHopRelay)->UseRealTime();

void BM_ChatThroughBroker(benchmark::State& state) {
  Parties& p = *g_parties;
  const std::string line = std::string("KXSendMessage \"") + kText + "\" bob";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const uint64_t next = p.posts.count() + 1;
    if (!p.alice->Send(line) || !p.posts.WaitFor(next)) {
      state.SkipWithError("the text did not arrive");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0 && g_raw_ns > 0) {
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() /
                      static_cast<double>(state.iterations());
    state.counters["vs_raw"] = ns / g_raw_ns;
  }
}
BENCHMARK(BM_ChatThroughBroker)->UseRealTime();

void BM_TickWhileTextsArrive(benchmark::State& state) {
  Parties& p = *g_parties;
  const std::string line = std::string("KXSendMessage \"") + kText + "\" bob";
  for (auto _ : state) {
    p.probe.Reset();
    const uint64_t fired = p.probe.fired();
    const uint64_t target = p.posts.count() + kFloodTexts;
    for (int i = 0; i < kFloodTexts; ++i) {
      if (!p.alice->Send(line)) {
        state.SkipWithError("alice stopped reading");
        return;
      }
    }
    // The broker's outbox to bob is bounded: in a burst it may return what does not fit, and a
    // text the broker relays itself goes nowhere then. What arrived is counted.
    for (uint64_t seen = 0; !p.posts.WaitFor(target, std::chrono::seconds(2));) {
      if (p.posts.count() == seen) break;  // nothing more came for 2 s
      seen = p.posts.count();
    }
    state.counters["texts"] = kFloodTexts;
    state.counters["arrived"] = static_cast<double>(p.posts.count() - (target - kFloodTexts));
    state.counters["probe_firings"] = static_cast<double>(p.probe.fired() - fired);
    state.counters["max_late_ms"] = p.probe.max_late_ms();
  }
}
BENCHMARK(BM_TickWhileTextsArrive)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = kx::bench::MakeEngineHome("kx-bench-chat");
  if (g_dir.empty()) return 1;

  morvelta::MessageContainer sent;
  sent.AddString("Method", "SendMessage");
  sent.AddString("From", "alice");
  sent.AddString("DisplayName", "alice");
  sent.AddString("To", "bob");
  sent.AddString("Message", kText);
  morvelta::MessageContainer relayed;
  relayed.AddString("Method", "SendMessage");
  relayed.AddString("From", "alice");
  relayed.AddString("Message", kText);
  g_request_bytes = EnvelopeBytes("(**):123456789", kBrokerName, true, sent);
  g_relayed_bytes = EnvelopeBytes(kBrokerName, "(**):987654321", true, relayed);

  int status = 0;
  std::string error;
  g_broker = kx::bench::StartBenchBroker(kBrokerName, g_dir, kUsers, &error);
  if (!g_broker) {
    std::fprintf(stderr, "bench_chat: %s\n", error.c_str());
    status = 1;
  } else {
    auto parties = std::make_unique<Parties>();
    g_parties = parties.get();
    if (!StartParties(*parties)) {
      status = 1;
    } else {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    if (parties->alice) parties->alice->Finish(20000);
    g_parties = nullptr;
    parties.reset();
  }
  g_broker.reset();
  if (status == 0) std::filesystem::remove_all(g_dir);
  return status;
}
