// The transport's round trip engine -> broker -> engine (a "PING" request answered by the test
// broker) against a raw TCP ping-pong of the same byte counts on loopback (TCP_NODELAY, two
// threads), in one run; the transport's counter "vs_raw" is the ratio of the two. Also
// envelopes per second one way: the engine sends to a plain reader connected to the broker,
// which relays them, with at most kWindow envelopes in flight.
//
// Besides the mean, the round trips report their median and 99th percentile ("p50_us",
// "p99_us": a stall of a few milliseconds in one turn in a hundred shows there, not in the
// mean), and what they cost in CPU per round trip: "cpu_us" for this process (every thread:
// the caller, the transport thread, the raw server thread) and "broker_cpu_us" for the broker.
// "cpu_vs_raw" compares the transport's total with the raw ping-pong's, "p50_vs_raw" the
// medians (on a busy machine steadier than "vs_raw", the means' ratio).
//
// The one-way stream counts what the broker sends back (the engine delivers it returned to
// the sending "SINK" service, registered here): an envelope that neither reaches the reader
// nor comes back is reported missing.
//
// The broker is kxbroker from this tree, started on a loopback port for the run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_socket.h"
#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_envelope.h"
#include "engine/net/transport/transport_message.h"
#include "platform/sys/thread_queue.h"
#include "platform/sys/wait_any.h"
#include "tests/support/broker/test_broker.h"

namespace {

using kx::bench::ReceiveAll;
using kx::bench::SendAll;

using morvelta::TransportMessage;

constexpr char kBrokerName[] = "BENCH:1";
constexpr char kClientName[] = "bench-client:1";
constexpr char kSinkName[] = "bench-sink:1";
constexpr char kPlainName[] = "bench-plain:1";
constexpr char kPingService[] = "PING";
constexpr char kSinkService[] = "SINK";
constexpr uint32_t kReplyMessage = 0x8107;
// What the broker sends back of the one-way stream reaches this thread under this id.
constexpr uint32_t kSinkReturnMessage = 0x8108;
constexpr uint32_t kTimeToLiveMs = 20000;
constexpr uint32_t kWaitMs = 10000;
// Envelopes in flight one way: well below the engine's queue limit of 32 per peer.
constexpr uint64_t kWindow = 16;

std::string g_dir;
std::unique_ptr<kx::testing::TestBroker> g_broker;
std::vector<uint8_t> g_ping_body;
size_t g_request_bytes = 0;
size_t g_reply_bytes = 0;
double g_raw_round_trip_ns = 0;
double g_raw_p50_ns = 0;
double g_raw_cpu_ns = 0;

// CPU time used so far by every thread of this process, or by the broker's process.
double ProcessCpuNs(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}
double OwnCpuNs() { return ProcessCpuNs(CLOCK_PROCESS_CPUTIME_ID); }
double BrokerCpuNs() {
  clockid_t clock{};
  if (!g_broker || ::clock_getcpuclockid(g_broker->pid(), &clock) != 0) return 0;
  return ProcessCpuNs(clock);
}

// Per-iteration times of one benchmark run, for the percentiles.
class Latencies {
 public:
  void Reserve(benchmark::State& state) { times_ns_.reserve(size_t(state.max_iterations)); }
  void Add(std::chrono::steady_clock::duration time) {
    times_ns_.push_back(std::chrono::duration<double, std::nano>(time).count());
  }
  // Sets the counters; the median in ns (0 without times).
  double Report(benchmark::State& state) {
    if (times_ns_.empty()) return 0;
    std::sort(times_ns_.begin(), times_ns_.end());
    const auto at = [&](double q) { return times_ns_[size_t(q * double(times_ns_.size() - 1))]; };
    state.counters["p50_us"] = at(0.5) / 1000;
    state.counters["p99_us"] = at(0.99) / 1000;
    return at(0.5);
  }

 private:
  std::vector<double> times_ns_;
};

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A reply that never comes ends the run with an error instead of hanging it.
  const timeval limit{kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// kxbroker on a port of its choosing; false when it did not come up.
bool StartBroker() {
  kx::testing::TestBrokerOptions options;
  options.name = kBrokerName;
  options.keepalives = false;
  std::string error;
  g_broker = kx::testing::TestBroker::Start(options, &error);
  if (!g_broker) std::fprintf(stderr, "bench_transport: %s\n", error.c_str());
  return g_broker != nullptr;
}

// A counter of the broker's report ("returned", "dropped", ...), 0 when it has none.
int64_t BrokerCounter(const std::string& name) {
  const kx::testing::BrokerSeen seen = g_broker->Report();
  const auto it = seen.counters.find(name);
  return it == seen.counters.end() ? 0 : int64_t(it->second);
}

// The next envelope delivered to this thread within the time.
bool Receive(TransportMessage& out) {
  kx::ThreadQueue& queue = kx::ThreadQueue::ForCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    kx::Message message;
    if (queue.Peek(&message, true)) {
      if (message.msg != kReplyMessage) continue;
      out = TransportMessage(message);
      return out.IsValid();
    }
    kx::WaitAny({}, &queue, 100);
  }
  return false;
}

// One Ping and its reply; false when it did not come back as a reply.
bool PingOnce() {
  TransportMessage request(kPingService, "", kBrokerName, kPingService, kTimeToLiveMs, g_ping_body);
  const uint32_t id = request.Send();
  TransportMessage reply;
  return id != 0 && Receive(reply) && reply.IsReply() && reply.GetMessageId() == id;
}

bool StartEngine() {
  if (!morvelta::NetInitialize(kClientName) || !morvelta::TransportStart()) return false;
  morvelta::EndpointList broker(kBrokerName, morvelta::ConfigKey::kCurrentUser);
  broker.RemoveAllConnect();
  if (broker.AddConnect(morvelta::Endpoint("127.0.0.1", g_broker->port(), "Tcp", nullptr, 0,
                                           nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr)) <=
      0) {
    return false;
  }
  const std::vector<std::string> names = {kBrokerName};
  if (!morvelta::TransportSetDefaultRoute(kBrokerName) ||
      !morvelta::TransportSetBrokerNames(names) ||
      !morvelta::TransportRegisterService(kPingService, kx::ThreadQueue::ForCurrentThread().id(),
                                          kReplyMessage) ||
      !morvelta::TransportRegisterService(kSinkService, kx::ThreadQueue::ForCurrentThread().id(),
                                          kSinkReturnMessage)) {
    return false;
  }
  morvelta::MessageContainer body;
  body.AddString("Method", "Ping");
  body.Serialize(g_ping_body);
  // The first Ping opens both links; its sizes are the ones the raw ping-pong copies.
  TransportMessage request(kPingService, "", kBrokerName, kPingService, kTimeToLiveMs, g_ping_body);
  g_request_bytes = request.bytes().size();
  const uint32_t id = request.Send();
  TransportMessage reply;
  if (id == 0 || !Receive(reply) || reply.GetMessageId() != id) return false;
  g_reply_bytes = reply.bytes().size();
  return true;
}

void BM_RawTcpRoundTrip(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::thread server([listener] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<uint8_t> request(g_request_bytes);
    const std::vector<uint8_t> reply(g_reply_bytes, 0x5A);
    while (ReceiveAll(fd, request.data(), request.size()) &&
           SendAll(fd, reply.data(), reply.size())) {
    }
    ::close(fd);
  });
  const int fd = ConnectLoopback(ntohs(address.sin_port));
  const std::vector<uint8_t> request(g_request_bytes, 0xA5);
  std::vector<uint8_t> reply(g_reply_bytes);
  Latencies latencies;
  latencies.Reserve(state);
  const double cpu_start = OwnCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    if (!SendAll(fd, request.data(), request.size()) ||
        !ReceiveAll(fd, reply.data(), reply.size())) {
      state.SkipWithError("raw ping-pong failed");
      break;
    }
    latencies.Add(std::chrono::steady_clock::now() - sent);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double cpu_ns = OwnCpuNs() - cpu_start;
  ::close(fd);
  server.join();
  ::close(listener);
  g_raw_round_trip_ns =
      std::chrono::duration<double, std::nano>(elapsed).count() / double(state.iterations());
  g_raw_cpu_ns = cpu_ns / double(state.iterations());
  g_raw_p50_ns = latencies.Report(state);
  state.counters["cpu_us"] = g_raw_cpu_ns / 1000;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_request_bytes + g_reply_bytes));
}
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();

void BM_TransportRoundTrip(benchmark::State& state) {
  Latencies latencies;
  latencies.Reserve(state);
  const double cpu_start = OwnCpuNs();
  const double broker_cpu_start = BrokerCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    if (!PingOnce()) {
      state.SkipWithError("no Ping reply");
      break;
    }
    latencies.Add(std::chrono::steady_clock::now() - sent);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double iterations = double(state.iterations());
  const double cpu_ns = (OwnCpuNs() - cpu_start) / iterations;
  const double broker_cpu_ns = (BrokerCpuNs() - broker_cpu_start) / iterations;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
  if (g_raw_round_trip_ns > 0) state.counters["vs_raw"] = ns / g_raw_round_trip_ns;
  // The medians' ratio: what a typical round trip costs, less moved by a few stalls of a
  // loaded machine than the means'.
  const double p50_ns = latencies.Report(state);
  if (g_raw_p50_ns > 0) state.counters["p50_vs_raw"] = p50_ns / g_raw_p50_ns;
  state.counters["cpu_us"] = cpu_ns / 1000;
  state.counters["broker_cpu_us"] = broker_cpu_ns / 1000;
  if (g_raw_cpu_ns > 0) state.counters["cpu_vs_raw"] = (cpu_ns + broker_cpu_ns) / g_raw_cpu_ns;
  state.counters["request_bytes"] = double(g_request_bytes);
  state.counters["reply_bytes"] = double(g_reply_bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_request_bytes + g_reply_bytes));
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// A link to the broker opened by hand under `name`; -1 when it failed.
int OpenLink(const char* name, uint8_t direction) {
  const int fd = ConnectLoopback(g_broker->port());
  morvelta::TransportHello hello{direction, name, "", kBrokerName};
  std::vector<uint8_t> body;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> reply(morvelta::kHandshakeHeaderBytes + 5);
  if (fd < 0 || !morvelta::BuildTransportHelloBody(hello, body) ||
      !morvelta::BuildHandshake(morvelta::kTransportHandshakeName,
                                morvelta::kTransportHandshakeVersion, body, bytes) ||
      !SendAll(fd, bytes.data(), bytes.size()) || !ReceiveAll(fd, reply.data(), reply.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The same Ping round trip from a plain client that speaks the wire form by hand: the
// broker's share of the engine's round trip.
void BM_BrokerRoundTripPlainClient(benchmark::State& state) {
  const int write_fd = OpenLink(kPlainName, morvelta::kLinkSenderWrites);
  const int read_fd = OpenLink(kPlainName, morvelta::kLinkSenderReads);
  morvelta::EnvelopeAddress address{kPlainName, kPingService, "", kBrokerName, kPingService};
  morvelta::TransportEnvelope request;
  if (write_fd < 0 || read_fd < 0 || !request.Build(true, 1, address, kTimeToLiveMs, g_ping_body)) {
    state.SkipWithError("the plain client could not connect");
  } else {
    // The reply carries the same strings, so it has the request's size.
    std::vector<uint8_t> reply(request.bytes().size());
    Latencies latencies;
    latencies.Reserve(state);
    const double broker_cpu_start = BrokerCpuNs();
    for (auto _ : state) {
      const auto sent = std::chrono::steady_clock::now();
      if (!SendAll(write_fd, request.bytes().data(), request.bytes().size()) ||
          !ReceiveAll(read_fd, reply.data(), reply.size())) {
        state.SkipWithError("no Ping reply");
        break;
      }
      latencies.Add(std::chrono::steady_clock::now() - sent);
    }
    latencies.Report(state);
    state.counters["broker_cpu_us"] =
        (BrokerCpuNs() - broker_cpu_start) / double(state.iterations()) / 1000;
  }
  ::close(write_fd);
  ::close(read_fd);
}
BENCHMARK(BM_BrokerRoundTripPlainClient)->UseRealTime();

// A plain reader connected to the broker under its own name: counts the envelopes relayed to
// it on its read link.
class Sink {
 public:
  bool Start() {
    write_fd_ = OpenLink(kSinkName, morvelta::kLinkSenderWrites);
    read_fd_ = OpenLink(kSinkName, morvelta::kLinkSenderReads);
    if (write_fd_ < 0 || read_fd_ < 0) return false;
    reader_ = std::thread([this] { Read(); });
    return true;
  }
  void Stop() {
    ::shutdown(read_fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(read_fd_);
    ::close(write_fd_);
  }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }

 private:
  void Read() {
    std::vector<uint8_t> buffer;
    uint8_t fixed[morvelta::kEnvelopeFixedBytes];
    while (ReceiveAll(read_fd_, fixed, sizeof fixed)) {
      morvelta::EnvelopeSizes sizes;
      if (!morvelta::ReadEnvelopeSizes(fixed, sizes) || sizes.Total() < sizeof fixed) return;
      buffer.resize(sizes.Total() - sizeof fixed);
      if (!ReceiveAll(read_fd_, buffer.data(), buffer.size())) return;
      received_.fetch_add(1, std::memory_order_release);
    }
  }

  int write_fd_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::atomic<uint64_t> received_{0};
};

// Where the envelopes of the one-way stream went: to the sink, or back to this thread as
// returned (the sender's "SINK" service). Anything else went missing.
class OneWayOutcome {
 public:
  explicit OneWayOutcome(const Sink& sink) : sink_(sink) {}

  uint64_t returned() const { return returned_; }
  uint64_t accounted() const { return sink_.received() + returned_; }

  // Waits until all but `in_flight` of `sent` are accounted for; false when nothing more came
  // within the time.
  bool WaitFor(uint64_t sent, uint64_t in_flight) {
    uint64_t seen = Count();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (sent - Count() > in_flight) {
      if (Count() != seen) {
        seen = Count();
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

 private:
  uint64_t Count() {
    kx::ThreadQueue& queue = kx::ThreadQueue::ForCurrentThread();
    kx::Message message;
    while (queue.Peek(&message, true)) {
      if (message.msg != kSinkReturnMessage) continue;
      const TransportMessage back(message);
      if (back.IsValid() && back.IsReturned()) ++returned_;
    }
    return accounted();
  }

  const Sink& sink_;
  uint64_t returned_ = 0;
};

void BM_TransportOneWay(benchmark::State& state) {
  Sink sink;
  if (!sink.Start()) {
    state.SkipWithError("the sink could not connect");
    sink.Stop();
    return;
  }
  const int64_t returned_before = BrokerCounter("returned");
  OneWayOutcome outcome(sink);
  uint64_t sent = 0;
  bool complete = true;
  for (auto _ : state) {
    if (!outcome.WaitFor(sent, kWindow - 1)) {
      complete = false;
      break;
    }
    TransportMessage message(kSinkService, "", kSinkName, kSinkService, kTimeToLiveMs, g_ping_body);
    if (message.Send() == 0) {
      state.SkipWithError("send failed");
      break;
    }
    ++sent;
  }
  complete = complete && outcome.WaitFor(sent, 0);
  if (!complete) {
    const std::string why =
        "envelopes went missing: " + std::to_string(sent - outcome.accounted()) + " of " +
        std::to_string(sent) + " (the broker counted " +
        std::to_string(BrokerCounter("returned") - returned_before) + " returned, " +
        std::to_string(outcome.returned()) + " came back)";
    state.SkipWithError(why.c_str());
  }
  // None should come back on loopback with a reader that keeps up; those that do are no
  // loss, but they are not throughput either.
  state.counters["returned"] = double(outcome.returned());
  sink.Stop();
  state.SetItemsProcessed(int64_t(sent - outcome.returned()));
}
BENCHMARK(BM_TransportOneWay)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kx-bench-transport-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  g_dir = pattern;
  ::setenv("MORVELTA_HKCU_DB", (g_dir + "/hkcu.sqlite").c_str(), 1);
  ::setenv("MORVELTA_HKLM_DB", (g_dir + "/hklm.sqlite").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
  ::setenv(morvelta::kLocalAddressesVariable, "127.0.0.1", 1);
  ::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  if (!StartBroker() || !StartEngine()) {
    std::fprintf(stderr, "bench_transport: the broker or the engine did not start\n%s\n",
                 g_broker ? g_broker->Log().c_str() : "");
    status = 1;
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  morvelta::TransportStop();
  morvelta::NetShutdown();
  morvelta::NetCloseTransportLog();
  g_broker.reset();
  if (status == 0) std::filesystem::remove_all(g_dir);
  return status;
}
