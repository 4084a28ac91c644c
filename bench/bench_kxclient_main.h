#pragma once

// The main of a benchmark program that drives kxclient processes: a private folder, the test
// broker with its users, the clients logged in, the benchmarks run, and everything ended again.
// The exit status is 0 only when all of that went right and no benchmark failed, so that the
// program's run with the tests shows a benchmark that could not measure.
//
//   int main(int argc, char** argv) {
//     return kx::bench::RunKxclientBenchmarks(argc, argv, {.program = "bench_call", ...});
//   }
//
// Threads: the program's main thread (the benchmarks run on it too).

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_kxclient.h"
#include "tests/support/broker/users_file.h"

namespace kx::bench {

struct KxclientBenchPlan {
  const char* program = "";      // the benchmark program's name, for its messages
  const char* kxclient = "";     // the kxclient program
  const char* temp_prefix = "";  // of the run's private folder
  const char* broker_name = "";
  std::span<const testing::TestUser> users{};
  // Control lines the broker must answer "ok" before the clients start.
  std::vector<std::string> broker_commands{};
  // The users logged in, in this order, each into the benchmark's own pointer; ended in the
  // reverse order after the run.
  std::vector<std::pair<std::string, std::unique_ptr<KxclientProcess>*>> clients{};
  // The broker and the folder, set for the run.
  std::unique_ptr<testing::TestBroker>* broker = nullptr;
  std::string* dir = nullptr;
};

int RunKxclientBenchmarks(int argc, char** argv, const KxclientBenchPlan& plan);

// A benchmark that could not measure: skipped with `why`, and the program ends with status 1.
void Fail(benchmark::State& state, const char* why);

}  // namespace kx::bench
