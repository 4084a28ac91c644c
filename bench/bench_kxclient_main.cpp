/*
 * Runs a plan from start to end: folder, broker, broker commands, clients, benchmarks, then the
 * teardown in reverse, with clients ending before the broker they are connected to. Teardown also
 * runs after a set-up that stopped halfway. The exit status gathers failures from set-up,
 * benchmarks and teardown.
 */
#include "bench/bench_kxclient_main.h"

#include <signal.h>

#include <cstdio>

#include "tests/support/proxies/temp_dir.h"

namespace kx::bench {
namespace {

constexpr int kExitMs = 20000;

// Set by Fail and never cleared, so one failed benchmark decides the exit status even if later
// ones succeed.
bool g_failed = false;

// Starts what the plan names; false with *error when a step failed.
bool SetUp(const KxclientBenchPlan& plan, std::string* error) {
  for (const std::string& line : plan.broker_commands) {
    if (!(*plan.broker)->Do(line)) {
      *error = "the broker refused \"" + line + "\"";
      return false;
    }
  }
  for (const auto& [user, process] : plan.clients) {
    *process =
        StartLoggedIn(plan.kxclient, *plan.dir, **plan.broker, plan.broker_name, user, error);
    if (!*process) return false;
  }
  return true;
}

}  // namespace

int RunKxclientBenchmarks(int argc, char** argv, const KxclientBenchPlan& plan) {
  // A client that ends while a line is written to it must not end the run.
  ::signal(SIGPIPE, SIG_IGN);
  testing::TempDir temp(plan.temp_prefix);
  if (temp.path().empty()) return 1;
  *plan.dir = temp.path();

  std::string error;
  *plan.broker = StartBenchBroker(plan.broker_name, *plan.dir, plan.users, &error);
  if (!*plan.broker) {
    std::fprintf(stderr, "%s: %s\n", plan.program, error.c_str());
    return 1;
  }
  int status = 1;
  if (SetUp(plan, &error)) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = g_failed ? 1 : 0;
  } else {
    std::fprintf(stderr, "%s: %s\n", plan.program, error.c_str());
  }
  for (auto client = plan.clients.rbegin(); client != plan.clients.rend(); ++client) {
    std::unique_ptr<KxclientProcess>& process = *client->second;
    // Clients the set-up never reached are still null and are skipped. A nonzero result from
    // Finish fails the run even when the benchmarks went well.
    if (process && process->Finish(kExitMs) != 0) status = 1;
    process.reset();
  }
  if (!(*plan.broker)->Stop()) status = 1;
  plan.broker->reset();
  return status;
}

void Fail(benchmark::State& state, const char* why) {
  g_failed = true;
  state.SkipWithError(why);
}

}  // namespace kx::bench
