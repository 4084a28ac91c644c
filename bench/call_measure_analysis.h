#pragma once

// What the call measurement reads back after a call: percentiles, a process's CPU time, and
// the tone bursts ("clicks") of a virtual audio device's files on the monotonic clock.
//
// Threads: plain functions, no shared state.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx::bench {

// The value below which `percent` of `values` lie (nearest rank); nullopt when empty.
std::optional<double> Percentile(std::vector<double> values, double percent);

// User plus system time of the process so far, in seconds; nullopt when it cannot be read.
std::optional<double> ProcessCpuSeconds(pid_t pid);

// One thread of a process: its name (as the thread set it, else the program's) and its user
// plus system time so far, in seconds.
struct ThreadCpu {
  std::string name;
  double seconds = 0;
};
// Every thread the process has now, by thread id; empty when it cannot be read.
std::map<pid_t, ThreadCpu> ThreadCpuTimes(pid_t pid);

// The child of this process whose environment holds `entry` ("NAME=value"); -1 when none.
pid_t FindChildWithEnvironment(const std::string& entry);

// 16-bit mono samples of a raw file; empty when unreadable.
std::vector<int16_t> ReadRawSamples(const std::string& path);

// The first number in a text file; nullopt when there is none.
std::optional<double> ReadNumberFile(const std::string& path);

// Where bursts start in `samples`: an onset is the first 2.5 ms window whose RMS passes a
// quarter of the loudest window's after at least `quiet_ms` of windows below it. In ms from
// the first sample.
std::vector<double> BurstOnsetsMs(const std::vector<int16_t>& samples, uint32_t rate_hz,
                                  double quiet_ms);

}  // namespace kx::bench
