/*
 * Reads /proc entries and small files and reduces them to plain numbers. CPU times for a process
 * and for its threads go through one stat parser, while the child search walks /proc itself.
 * Recorded samples are loaded whole, then cut into short windows whose levels are compared to find
 * where sound starts. Data that cannot be read comes back as an empty result, nullopt or -1, so
 * callers must check before using a figure.
 */
#include "bench/call_measure_analysis.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kx::bench {
namespace {

constexpr double kWindowMs = 2.5;
// An onset is where the level passes this share of the loudest window's.
constexpr double kOnsetShare = 0.25;
// Files larger than this are not read (ten minutes at 8000 Hz is far less).
constexpr std::streamsize kMaxRawBytes = 64 << 20;

// Reads until end of file instead of asking for a size, since /proc files report a size of zero. A
// file that cannot be opened gives an empty string, which the stat parsers reject because it has
// no ')'.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// User plus system time from a /proc stat file of a process or a thread, in seconds.
std::optional<double> StatCpuSeconds(const std::string& path) {
  const std::string stat = ReadWholeFile(path);
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  // Fields are skipped as text because the state is a letter. If the line is too short, the stream
  // fails here and the read of the two times below fails too.
  std::string field;
  // Fields 3..13 (state .. cmajflt), then 14 utime and 15 stime, in clock ticks.
  for (int i = 3; i <= 13 && (fields >> field); ++i) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

}  // namespace

std::optional<double> Percentile(std::vector<double> values, double percent) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(percent / 100.0 * static_cast<double>(values.size()));
  // Ranks count from 1, indexes from 0: 50 percent of 5 values gives 2.5, rounded up to rank 3,
  // index 2. The clamp makes 0 percent pick the smallest value and keeps the index inside the
  // vector.
  const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, double(values.size()))) - 1;
  return values[index];
}

std::optional<double> ProcessCpuSeconds(pid_t pid) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

std::map<pid_t, ThreadCpu> ThreadCpuTimes(pid_t pid) {
  std::map<pid_t, ThreadCpu> threads;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(task.c_str());
  if (folder == nullptr) return threads;
  while (dirent* item = ::readdir(folder)) {
    char* end = nullptr;
    const long tid = std::strtol(item->d_name, &end, 10);
    // Only names that are numbers throughout are thread ids; this also drops "." and "..".
    if (end == item->d_name || *end != '\0' || tid <= 0) continue;
    const std::string base = task + "/" + item->d_name;
    const auto seconds = StatCpuSeconds(base + "/stat");
    if (!seconds) continue;  // ended meanwhile
    std::string name = ReadWholeFile(base + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    threads[static_cast<pid_t>(tid)] = ThreadCpu{name, *seconds};
  }
  ::closedir(folder);
  return threads;
}

pid_t FindChildWithEnvironment(const std::string& entry) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  const pid_t self = ::getpid();
  pid_t found = -1;
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || pid <= 0) continue;
    const std::string base = "/proc/" + std::string(item->d_name);
    const std::string stat = ReadWholeFile(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    // After the command name come the state and then the parent's pid, so only direct children
    // pass, not grandchildren.
    if (!(fields >> state >> parent) || parent != self) continue;
    // The environment is NUL-separated.
    const std::string environment = ReadWholeFile(base + "/environ");
    std::istringstream entries(environment);
    for (std::string line; std::getline(entries, line, '\0');) {
      // The whole "NAME=value" must match; a longer value with the same beginning does not.
      if (line == entry) found = static_cast<pid_t>(pid);
    }
    if (found > 0) break;
  }
  ::closedir(proc);
  return found;
}

std::vector<int16_t> ReadRawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // The file was opened at its end, so tellg gives its size. A failed tellg gives -1, which the
  // next check turns into an empty result.
  const std::streamsize bytes = std::min<std::streamsize>(in.tellg(), kMaxRawBytes);
  if (bytes <= 0) return {};
  std::vector<int16_t> samples(static_cast<size_t>(bytes) / 2);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * 2));
  // Keeps only what was really read, so a short read leaves no zero samples at the end that would
  // pass for silence.
  samples.resize(static_cast<size_t>(in.gcount()) / 2);
  return samples;
}

std::optional<double> ReadNumberFile(const std::string& path) {
  std::ifstream in(path);
  double value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::vector<double> BurstOnsetsMs(const std::vector<int16_t>& samples, uint32_t rate_hz,
                                  double quiet_ms) {
  std::vector<double> onsets;
  // At 8000 Hz a window is 20 samples. The minimum of 1 matters at very low rates, where a window
  // of 0 would keep the loop below from advancing.
  const size_t window = std::max<size_t>(1, static_cast<size_t>(rate_hz * kWindowMs / 1000.0));
  std::vector<double> levels;
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  if (levels.empty()) return onsets;
  const double threshold = kOnsetShare * *std::max_element(levels.begin(), levels.end());
  // In pure silence the threshold is 0 and every window would reach it, so there are no onsets to
  // report.
  if (threshold <= 0) return onsets;
  const size_t quiet_windows = static_cast<size_t>(std::ceil(quiet_ms / kWindowMs));
  // Starting from zero means a burst at the very beginning is not reported when quiet_ms is above
  // 0: it has no silence before it.
  size_t quiet = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= quiet_windows) {
      // Uses the real window length, not the nominal 2.5 ms. At 44100 Hz a window is 110 samples,
      // so window 400 starts at 997.7 ms, not 1000.
      onsets.push_back(static_cast<double>(i * window) * 1000.0 / rate_hz);
    }
    quiet = 0;
  }
  return onsets;
}

}  // namespace kx::bench
