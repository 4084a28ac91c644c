// The bandwidth test's unpaced upward throughput on loopback (1280-byte packets, interval 0)
// against iperf3 doing the same job: a libiperf client sending 1280-byte blocks to
// `iperf3 -s -1` for the same time. Both numbers come from one run; the ratio is what to
// watch. The receiving side of our test is the test broker (kxbroker) of this tree, started on
// a loopback port for the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iperf_api.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/bandwidth_test.h"
#include "engine/net/core/net_core.h"
#include "engine/net/socket/local_addresses.h"
#include "platform/registry/reg_key.h"
#include "platform/sys/system_clock.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/proxies/free_port.h"

extern char** environ;

namespace {

constexpr int kPacketBytes = 1280;
constexpr int kSeconds = 2;
constexpr char kServerName[] = "BENCH:1";

// Bytes per second our test reports sending (frame headers included).
double OurUpwardRate() {
  kx::testing::TestBrokerOptions options;
  options.name = kServerName;
  options.keepalives = false;
  options.extra_args = {"--bwt-min-duration-ms", "1000"};
  std::string error;
  const auto broker = kx::testing::TestBroker::Start(options, &error);
  if (!broker) {
    std::fprintf(stderr, "bench_bwt: %s\n", error.c_str());
    return -1;
  }
  morvelta::EndpointList list(kServerName, morvelta::ConfigKey::kCurrentUser);
  list.RemoveAllConnect();
  list.AddConnect(morvelta::Endpoint("127.0.0.1", broker->port(), "Tcp", nullptr, 0, nullptr,
                                     nullptr, 0, nullptr, 0, nullptr, nullptr));
  morvelta::BandwidthTestConfig config;
  config.min_duration_s = 1;
  BandwidthTestResult result{};
  int answer = -1;
  morvelta::BandwidthTestRequest request;
  request.result_slot = &answer;
  request.server_name = kServerName;
  request.result = &result;
  request.mode = morvelta::kBwtModeUpward;
  request.duration_s = kSeconds;
  request.packet_bytes = kPacketBytes;
  request.interval_ms = 0;
  auto test = morvelta::StartBandwidthTest(request, kx::SystemClock::Get(), config);
  if (!test) return -1;
  test->Join();
  // The broker must have read every byte the test says it sent.
  const bool ended = broker->WaitBandwidth("ended", 1, 5000);
  const auto runs = broker->BandwidthRuns();
  const bool counted =
      ended && runs.size() == 1 && static_cast<double>(runs[0].bytes) == result.bytes_sent;
  if (!broker->Stop() || !counted) {
    std::fprintf(stderr, "bench_bwt: the broker's count differs or it did not stop cleanly\n");
    return -1;
  }
  return answer == morvelta::kBwtAnswerFinished ? result.send_rate : -1;
}

// The sender's "bits_per_second" of the JSON's "sum_sent", in bytes per second.
double SentRateFromJson(const char* json) {
  if (json == nullptr) return -1;
  const char* sum = std::strstr(json, "\"sum_sent\"");
  const char* bits = sum ? std::strstr(sum, "\"bits_per_second\"") : nullptr;
  if (bits == nullptr) return -1;
  const char* colon = std::strchr(bits, ':');
  return colon ? std::strtod(colon + 1, nullptr) / 8 : -1;
}

// Bytes per second a libiperf client sends to a one-off iperf3 server on loopback.
double IperfUpwardRate() {
  const uint16_t port = kx::testing::PickFreeLoopbackPort();
  if (port == 0) return -1;
  const std::string port_text = std::to_string(port);
  const char* argv[] = {"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", port_text.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  const int spawned =
      posix_spawnp(&server, "iperf3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;

  double rate = -1;
  bool server_ended = false;
  int status = 0;
  // The server needs a moment to listen (more on a loaded machine); a refused client, which
  // the one-off server never saw, is tried again while the server runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rate < 0 && !server_ended && std::chrono::steady_clock::now() < give_up) {
    iperf_test* client = iperf_new_test();
    if (client == nullptr) break;
    iperf_defaults(client);
    iperf_set_test_role(client, 'c');
    iperf_set_test_server_hostname(client, "127.0.0.1");
    iperf_set_test_server_port(client, port);
    iperf_set_test_duration(client, kSeconds);
    iperf_set_test_blksize(client, kPacketBytes);
    iperf_set_test_json_output(client, 1);
    // With JSON output a failed run still answers 0 and reports its error in the JSON, which
    // the client also prints: kept off the benchmark's output.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) ::dup2(null_fd, 1);
    iperf_run_client(client);
    std::fflush(stdout);
    if (saved_stdout >= 0) {
      ::dup2(saved_stdout, 1);
      ::close(saved_stdout);
    }
    if (null_fd >= 0) ::close(null_fd);
    rate = SentRateFromJson(iperf_get_test_json_output_string(client));
    iperf_free_test(client);
    server_ended = ::waitpid(server, &status, WNOHANG) == server;
    if (rate < 0 && !server_ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!server_ended) {
    if (rate < 0) ::kill(server, SIGTERM);
    ::waitpid(server, &status, 0);
  }
  return rate;
}

void BM_UpwardUnpacedAgainstIperf3(benchmark::State& state) {
  for (auto _ : state) {
    const double ours = OurUpwardRate();
    const double iperf = IperfUpwardRate();
    if (ours <= 0 || iperf <= 0) {
      state.SkipWithError(ours <= 0 ? "the bandwidth test did not finish"
                                    : "iperf3 did not run (is it installed?)");
      return;
    }
    state.counters["ours_MBps"] = ours / 1e6;
    state.counters["iperf3_MBps"] = iperf / 1e6;
    state.counters["ratio"] = ours / iperf;
  }
}
BENCHMARK(BM_UpwardUnpacedAgainstIperf3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bwtbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  setenv("MORVELTA_HKCU_DB", (dir + "/hkcu.sqlite").c_str(), 1);
  setenv("MORVELTA_HKLM_DB", (dir + "/hklm.sqlite").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv(morvelta::kLocalAddressesVariable, "127.0.0.1", 1);
  kx::Registry::Reset();
  if (!morvelta::NetInitialize("bwt-bench")) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  morvelta::NetShutdown();
  morvelta::NetCloseTransportLog();
  kx::Registry::Reset();
  std::filesystem::remove_all(dir);
  return 0;
}
