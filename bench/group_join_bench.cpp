// A user's join of a hot conference, from its "Call" [3, "@c_room", "pw"] to the joined post and
// its media connected, against bare TCP requests and responses of the same sizes on loopback, in
// one run. Olga creates the conference once ("Call" [11, ...]); each timed join is pat's, who
// hangs up afterwards (not timed). The join's counter "vs_raw" is its time over the time of the
// raw exchanges; "join_ms" and the raw side's "exchange_us" are the absolute times. A join whose
// media failed ("media_failed") is counted, left out of the times, and made again.
//
// The raw side does what the join waits on, in turn: the "Join" request and the broker's answer
// on a link that stays up (the session's link to its broker), then a new TCP connection with the
// stream hello and its reply (the send connection each join opens at the broker's relay). The
// broker answers both itself, so the raw server answers directly, without a forwarding hop.
//
// Olga and pat are kxclient processes of this tree fed on their standard input; the broker is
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
#include "engine/core/message/message_container.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/transport/transport_envelope.h"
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
constexpr char kConference[] = "room@BNCH:1";
constexpr int kWaitMs = kx::bench::kKxclientWaitMs;
// Joins made at most for one timed join whose media connected.
constexpr int kJoinTries = 5;
// About the size of the session's own capability record in a "Join" and of the owner's in the
// answer.
constexpr size_t kCapsBytes = 100;

constexpr uint32_t kOwnerJoined =
    KXS_ONLINE | KXS_LOGGEDIN | KXS_CONFERENCE | KXS_PEERINFO | KXE_JOINED_AS_OWNER;
constexpr uint32_t kJoined =
    KXS_ONLINE | KXS_LOGGEDIN | KXS_CONFERENCE | KXS_PEERINFO | KXE_CALL_STATE;
const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"olga", "Olga"}, {"pat", "Pat"}}, 1009);
constexpr char kCreateLine[] = "KXProcess 2 Protocol\\Call [11, \"@c_room\", \"pw\"]";
constexpr char kJoinLine[] = "KXProcess 2 Protocol\\Call [3, \"@c_room\", \"pw\"]";
constexpr char kHangupLine[] = "KXHangupProtocolConnect 0";

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
std::unique_ptr<KxclientProcess> g_olga;
std::unique_ptr<KxclientProcess> g_pat;
double g_raw_ns = 0;  // per join's worth of raw exchanges

// The sizes the join's two exchanges have on the wire.
struct ExchangeSizes {
  size_t join_request = 0;
  size_t join_answer = 0;
  size_t hello = 0;
  size_t hello_reply = 0;
};

size_t EnvelopeBytes(bool request, const morvelta::EnvelopeAddress& address,
                     const morvelta::MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  morvelta::TransportEnvelope envelope;
  envelope.Build(request, 1, address, 20000, bytes);
  return envelope.bytes().size();
}

ExchangeSizes Sizes() {
  const std::vector<uint8_t> caps(kCapsBytes, 0x5A);
  const std::string endpoint = "(**):123456789";
  morvelta::MessageContainer join;
  join.AddString("Method", "Join");
  join.AddInt("Type", 5);
  join.AddString("Password", "pw");
  join.AddString("Name", "@c_room");
  join.AddString("UserName", "pat");
  join.AddBinary("ClientCaps", caps.data(), caps.size());
  morvelta::MessageContainer answer;
  answer.AddString("Method", "Join");
  answer.AddInt("Result", 6);
  answer.AddString("Conference", kConference);
  answer.AddString("UserName", "olga");
  answer.AddString("DisplayName", "Olga");
  answer.AddBinary("ClientCaps", caps.data(), caps.size());
  ExchangeSizes sizes;
  sizes.join_request =
      EnvelopeBytes(true, {endpoint, "MULTI_CONFERENCE", "15", kBrokerName, "CONFERENCE"}, join);
  sizes.join_answer =
      EnvelopeBytes(false, {kBrokerName, "CONFERENCE", "15", endpoint, "MULTI_CONFERENCE"}, answer);
  morvelta::StreamHello hello;
  hello.conference = kConference;
  hello.own_user = "pat";
  hello.other_user = "pat";
  hello.own_endpoint = endpoint;
  std::vector<uint8_t> bytes;
  morvelta::BuildStreamHello(hello, bytes);
  sizes.hello = bytes.size();
  morvelta::BuildStreamHelloReply(morvelta::StreamHelloReply{}, bytes);
  sizes.hello_reply = bytes.size();
  return sizes;
}

bool Exchange(int fd, size_t request_bytes, size_t reply_bytes) {
  const std::vector<uint8_t> request(request_bytes, 0xA5);
  std::vector<uint8_t> reply(reply_bytes);
  return SendAll(fd, request.data(), request.size()) && ReceiveAll(fd, reply.data(), reply.size());
}

// Answers each request of `request_bytes` with `reply_bytes` until the peer closes.
void Serve(int fd, size_t request_bytes, size_t reply_bytes) {
  std::vector<uint8_t> request(request_bytes);
  const std::vector<uint8_t> reply(reply_bytes, 0x5A);
  while (ReceiveAll(fd, request.data(), request.size()) &&
         SendAll(fd, reply.data(), reply.size())) {
  }
  ::close(fd);
}

void BM_RawJoinExchanges(benchmark::State& state) {
  const ExchangeSizes sizes = Sizes();
  sockaddr_in link_address{};
  sockaddr_in stream_address{};
  const int link_listener = ListenLoopback(&link_address);
  const int stream_listener = ListenLoopback(&stream_address);
  // The broker's side: one link answered for the run; each stream connection answered once.
  std::thread link_server([&] {
    const int fd = ::accept4(link_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd, sizes.join_request, sizes.join_answer);
  });
  std::thread stream_server([&] {
    for (int fd; (fd = ::accept4(stream_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      Serve(fd, sizes.hello, sizes.hello_reply);
    }
  });
  const int link = ConnectLoopback(link_address);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = link >= 0 && Exchange(link, sizes.join_request, sizes.join_answer);
    const int stream = ok ? ConnectLoopback(stream_address) : -1;
    ok = stream >= 0 && Exchange(stream, sizes.hello, sizes.hello_reply);
    if (stream >= 0) ::close(stream);
    if (!ok) {
      Fail(state, "raw exchange failed");
      break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (link >= 0) ::close(link);
  // Shutting the listeners down wakes the accepts that still wait.
  ::shutdown(link_listener, SHUT_RDWR);
  link_server.join();
  ::shutdown(stream_listener, SHUT_RDWR);
  stream_server.join();
  ::close(link_listener);
  ::close(stream_listener);
  if (state.iterations() > 0) {
    g_raw_ns = std::chrono::duration<double, std::nano>(elapsed).count() /
               static_cast<double>(state.iterations());
  }
  state.counters["exchanges"] = 2;
  state.counters["exchange_us"] = g_raw_ns / 2 / 1000.0;
  state.counters["join_request_bytes"] = static_cast<double>(sizes.join_request);
  state.counters["join_answer_bytes"] = static_cast<double>(sizes.join_answer);
  state.counters["hello_bytes"] = static_cast<double>(sizes.hello);
}
BENCHMARK(BM_RawJoinExchanges)->UseRealTime();

bool IsConferenceOver(const Json& line) {
  return IsWordPost(line) && CodeOf(line) == KXE_CALL_STATE && (WordOf(line) & KXS_CONFERENCE) == 0;
}

// The members of the broker's one room, as its "groups" line lists them.
std::string Members() {
  for (const std::string& line : g_broker->Command("groups")) {
    const size_t at = line.find("members=");
    if (at == std::string::npos) continue;
    return line.substr(at + 8, line.find(' ', at) - at - 8);
  }
  return "";
}

bool WaitMembers(const std::string& members) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Members() == members) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool CreateConference(std::string* why) {
  KxclientProcess& olga = *g_olga;
  const size_t mark = olga.cursor();
  if (!olga.Send(kCreateLine) || !kx::bench::WaitWord(olga, kOwnerJoined)) {
    *why = "olga's conference did not start\n" + TailOf(olga);
    return false;
  }
  olga.Rewind(mark);
  if (!IsMediaConnected(olga.WaitFor(IsMediaReport, kWaitMs)) || !WaitMembers("olga")) {
    *why = "olga's media did not connect\n" + TailOf(olga);
    return false;
  }
  return true;
}

enum class Attempt { kConnected, kMediaFailed, kBroken };

// One join from pat's "Call" to his joined post and media report; *ns gets its time. Pat is out
// of the conference again afterwards, unless it answers kBroken (with *why).
Attempt Join(double* ns, std::string* why) {
  KxclientProcess& pat = *g_pat;
  kx::bench::SkipToEnd(pat);
  const size_t mark = pat.cursor();
  const auto start = std::chrono::steady_clock::now();
  if (!pat.Send(kJoinLine)) {
    *why = "pat stopped reading";
    return Attempt::kBroken;
  }
  if (!kx::bench::WaitWord(pat, kJoined)) {
    *why = "pat did not join\n" + TailOf(pat);
    return Attempt::kBroken;
  }
  // The media report follows the joined post; the cursor goes back in case it overtook it.
  pat.Rewind(mark);
  const auto media = pat.WaitFor(IsMediaReport, kWaitMs);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  *ns = std::chrono::duration<double, std::nano>(elapsed).count();
  if (!IsMediaConnected(media)) {
    std::fprintf(stderr, "bench_group_join: media %s after %.1f ms\npat:\n%s",
                 media ? media->dump().c_str() : "none", *ns / 1e6, TailOf(pat).c_str());
  }
  if (!pat.Send(kHangupLine) || !pat.WaitFor(IsConferenceOver, kWaitMs) || !WaitMembers("olga")) {
    *why = "pat's hang-up did not end his part\n" + TailOf(pat);
    return Attempt::kBroken;
  }
  if (!media) {
    *why = "no media report";
    return Attempt::kBroken;
  }
  return IsMediaConnected(media) ? Attempt::kConnected : Attempt::kMediaFailed;
}

void BM_GroupJoinToMediaConnected(benchmark::State& state) {
  // Once for the run: the benchmark may be entered more than once.
  static bool created = false;
  std::string why;
  if (!created && !(created = CreateConference(&why))) {
    Fail(state, why.c_str());
    return;
  }
  double total_ns = 0;
  int failed = 0;
  for (auto _ : state) {
    Attempt attempt = Attempt::kMediaFailed;
    double ns = 0;
    for (int tries = 0; attempt == Attempt::kMediaFailed && tries < kJoinTries; ++tries) {
      attempt = Join(&ns, &why);
      failed += attempt == Attempt::kMediaFailed;
    }
    if (attempt != Attempt::kConnected) {
      Fail(state, attempt == Attempt::kBroken ? why.c_str() : "no join connected in its tries");
      break;
    }
    total_ns += ns;
    state.SetIterationTime(ns / 1e9);
  }
  state.counters["media_failed"] = failed;
  if (state.iterations() > 0) {
    const double join_ns = total_ns / static_cast<double>(state.iterations());
    state.counters["join_ms"] = join_ns / 1e6;
    if (g_raw_ns > 0) state.counters["vs_raw"] = join_ns / g_raw_ns;
  }
}
BENCHMARK(BM_GroupJoinToMediaConnected)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunKxclientBenchmarks(argc, argv,
                                          {.program = "bench_group_join",
                                           .kxclient = KXCLIENT_PROGRAM,
                                           .temp_prefix = "kx-bench-group-join",
                                           .broker_name = kBrokerName,
                                           .users = kUsers,
                                           .clients = {{"olga", &g_olga}, {"pat", &g_pat}},
                                           .broker = &g_broker,
                                           .dir = &g_dir});
}
