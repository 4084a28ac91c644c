// A one-to-one call from alice's "Call" to both sides' KXM_MEDIA_CONNECTED, against bare TCP
// request/response round trips through a forwarding thread on loopback, in one run. The broker
// offers the direct path (so the callee's probe ends as soon as the caller reached it) and bob
// accepts as soon as he is invited. The call's counter "vs_raw" is its time over the time of
// kCallRoundTrips raw round trips; "call_ms" and the raw side's "round_trip_us" are the
// absolute times. The hang-up between calls is not timed. A call whose media failed
// ("media_failed") or whose invitation waited for the probe ("not_direct") is counted, left
// out of the times, and placed again.
//
// Alice and bob are kxclient processes of this tree fed on their standard input; the broker is
// kxbroker from this tree, started on a loopback port for the run.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_kxclient.h"
#include "bench/bench_kxclient_main.h"
#include "bench/bench_socket.h"
#include "morvelta/morvelta.h"
#include "tests/support/broker/users_file.h"

namespace {

using kx::bench::CodeOf;
using kx::bench::ConnectLoopback;
using kx::bench::Fail;
using kx::bench::IsMediaConnected;
using kx::bench::IsMediaReport;
using kx::bench::IsWordPost;
using kx::bench::ListenLoopback;
using kx::bench::ReceiveAll;
using kx::bench::SendAll;
using kx::bench::TailOf;
using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::WordOf;

constexpr char kBrokerName[] = "BNCH:1";
constexpr int kWaitMs = kx::bench::kKxclientWaitMs;
constexpr int kSettleMs = 1000;
// The exchanges a call waits on in turn before both sides have media: the create and its
// answer; the invitation out and the callee's connect information back (through the broker);
// the caller's ping of the callee; "TryAcceptDirect" out and the answer back (through the
// broker); the media channels' connect and hello.
constexpr int kCallRoundTrips = 5;
// Calls placed at most for one timed call whose media connected.
constexpr int kCallTries = 5;
// About the size of one of the call's envelopes.
constexpr size_t kMessageBytes = 256;

const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"alice", "Alice"}, {"bob", "Bob"}}, 1009);
constexpr char kCallLine[] = "KXProcess 2 Protocol\\Call [0, \"bob-callid\", \"\"]";

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
std::unique_ptr<KxclientProcess> g_alice;
std::unique_ptr<KxclientProcess> g_bob;
double g_raw_ns = 0;  // per kCallRoundTrips round trips

bool IsCallEnded(const Json& line) {
  return IsWordPost(line) && CodeOf(line) == KXE_CALL_STATE &&
         (WordOf(line) & (KXS_CONFERENCE | KXS_INVITED)) == 0;
}

// The words that end a side's call: the call changed and neither a conference nor an
// invitation is left. The own hang-up and the broker's "ConferenceDeleted" each report it;
// the next call starts once both came (or the second stayed away for kSettleMs).
bool WaitCallEnded(KxclientProcess& p) {
  if (!p.WaitFor(IsCallEnded, kWaitMs)) return false;
  p.WaitFor(IsCallEnded, kSettleMs);
  return true;
}

// The broker holds no conference any more (so the next call is not refused as busy).
bool WaitNoConference() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (const std::string& line : g_broker->Command("conferences")) {
      any = any || line.rfind("conference ", 0) == 0;
    }
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void BM_RawForwardedRoundTrips(benchmark::State& state) {
  sockaddr_in forwarder_address{};
  sockaddr_in server_address{};
  const int forwarder_listener = ListenLoopback(&forwarder_address);
  const int server_listener = ListenLoopback(&server_address);
  // The server: a reply for each request.
  std::thread server([&] {
    const int fd = ::accept4(server_listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> request(kMessageBytes);
    const std::vector<uint8_t> reply(kMessageBytes, 0x5A);
    while (fd >= 0 && ReceiveAll(fd, request.data(), request.size()) &&
           SendAll(fd, reply.data(), reply.size())) {
    }
    if (fd >= 0) ::close(fd);
  });
  // The forwarding thread: each request on to the server, each reply back to the client.
  std::thread forwarder([&] {
    const int in = ::accept4(forwarder_listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int out = ConnectLoopback(server_address);
    std::vector<uint8_t> buffer(kMessageBytes);
    while (in >= 0 && out >= 0 && ReceiveAll(in, buffer.data(), buffer.size()) &&
           SendAll(out, buffer.data(), buffer.size()) &&
           ReceiveAll(out, buffer.data(), buffer.size()) &&
           SendAll(in, buffer.data(), buffer.size())) {
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  });
  const int client = ConnectLoopback(forwarder_address);
  const std::vector<uint8_t> request(kMessageBytes, 0xA5);
  std::vector<uint8_t> reply(kMessageBytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = client >= 0;
    for (int i = 0; ok && i < kCallRoundTrips; ++i) {
      ok = SendAll(client, request.data(), request.size()) &&
           ReceiveAll(client, reply.data(), reply.size());
    }
    if (!ok) {
      Fail(state, "raw round trip failed");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (client >= 0) ::close(client);
  // The forwarder ends when the client closes; the server when the forwarder closes. Should
  // the client never have connected, shutting the listeners down wakes their accepts.
  ::shutdown(forwarder_listener, SHUT_RDWR);
  forwarder.join();
  ::shutdown(server_listener, SHUT_RDWR);
  server.join();
  ::close(forwarder_listener);
  ::close(server_listener);
  if (state.iterations() > 0) {
    g_raw_ns = std::chrono::duration<double, std::nano>(elapsed).count() /
               static_cast<double>(state.iterations());
  }
  state.counters["round_trips"] = kCallRoundTrips;
  state.counters["round_trip_us"] = g_raw_ns / kCallRoundTrips / 1000.0;
}
BENCHMARK(BM_RawForwardedRoundTrips)->UseRealTime();

enum class Attempt { kConnected, kMediaFailed, kNotDirect, kBroken };

// One call from alice's "Call" to both sides' media report; *ns gets its time. Both sides are
// idle again afterwards, unless it answers kBroken (with *why).
Attempt PlaceCall(double* ns, std::string* why) {
  KxclientProcess& alice = *g_alice;
  KxclientProcess& bob = *g_bob;
  const auto start = std::chrono::steady_clock::now();
  if (!alice.Send(kCallLine)) {
    *why = "alice stopped reading";
    return Attempt::kBroken;
  }
  const auto invited = bob.WaitFor(
      [](const Json& line) {
        return IsWordPost(line) && (WordOf(line) & KXS_INVITED) != 0 &&
               (CodeOf(line) == KXE_DIRECT_CALL || CodeOf(line) == KXE_CALL_STATE);
      },
      kWaitMs);
  if (!invited) {
    *why = "bob was not invited";
    return Attempt::kBroken;
  }
  if (CodeOf(*invited) != KXE_DIRECT_CALL) {
    // The invitation waited for the probe: alice cancels the call while it rings.
    alice.Send("KXHangupProtocolConnect 0");
    if (!WaitCallEnded(alice) || !WaitCallEnded(bob) || !WaitNoConference()) {
      *why = "the cancel did not end the call";
      return Attempt::kBroken;
    }
    return Attempt::kNotDirect;
  }
  bob.Send("KXAcceptProtocolConnect");
  const auto alice_media = alice.WaitFor(IsMediaReport, kWaitMs);
  // When alice's side failed, bob's may wait out its whole media time-out: his hang-up ends it.
  if (!IsMediaConnected(alice_media)) bob.Send("KXHangupProtocolConnect 0");
  const auto bob_media = bob.WaitFor(IsMediaReport, kWaitMs);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  *ns = std::chrono::duration<double, std::nano>(elapsed).count();
  const bool connected = IsMediaConnected(alice_media) && IsMediaConnected(bob_media);
  if (!connected) {
    std::fprintf(stderr, "bench_call: media alice %s bob %s after %.1f ms\nalice:\n%sbob:\n%s",
                 alice_media ? alice_media->dump().c_str() : "none",
                 bob_media ? bob_media->dump().c_str() : "none", *ns / 1e6, TailOf(alice).c_str(),
                 TailOf(bob).c_str());
  }
  alice.Send("KXHangupProtocolConnect 0");
  if (!WaitCallEnded(alice) || !WaitCallEnded(bob) || !WaitNoConference()) {
    *why = "the hang-up did not end the call";
    return Attempt::kBroken;
  }
  if (!alice_media || !bob_media) {
    *why = "no media report";
    return Attempt::kBroken;
  }
  return connected ? Attempt::kConnected : Attempt::kMediaFailed;
}

void BM_CallToMediaConnected(benchmark::State& state) {
  double total_ns = 0;
  int failed = 0;
  int not_direct = 0;
  for (auto _ : state) {
    // A call whose media failed or that found no direct path is counted, not timed, and
    // placed again.
    Attempt attempt = Attempt::kMediaFailed;
    double ns = 0;
    std::string why;
    for (int tries = 0;
         attempt != Attempt::kConnected && attempt != Attempt::kBroken && tries < kCallTries;
         ++tries) {
      attempt = PlaceCall(&ns, &why);
      failed += attempt == Attempt::kMediaFailed;
      not_direct += attempt == Attempt::kNotDirect;
    }
    if (attempt != Attempt::kConnected) {
      Fail(state, attempt == Attempt::kBroken ? why.c_str() : "no call connected in its tries");
      break;
    }
    total_ns += ns;
    state.SetIterationTime(ns / 1e9);
  }
  state.counters["media_failed"] = failed;
  state.counters["not_direct"] = not_direct;
  if (state.iterations() > 0) {
    const double call_ns = total_ns / static_cast<double>(state.iterations());
    state.counters["call_ms"] = call_ns / 1e6;
    if (g_raw_ns > 0) state.counters["vs_raw"] = call_ns / g_raw_ns;
  }
  // Every media connect went the direct way: the broker's stream relay saw none of them.
  if (!g_broker->Streams().empty()) Fail(state, "a call went through the relay");
}
BENCHMARK(BM_CallToMediaConnected)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunKxclientBenchmarks(argc, argv,
                                          {.program = "bench_call",
                                           .kxclient = KXCLIENT_PROGRAM,
                                           .temp_prefix = "kx-bench-call",
                                           .broker_name = kBrokerName,
                                           .users = kUsers,
                                           .broker_commands = {"conference-direct on"},
                                           .clients = {{"alice", &g_alice}, {"bob", &g_bob}},
                                           .broker = &g_broker,
                                           .dir = &g_dir});
}
