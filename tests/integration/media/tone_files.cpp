/*
 * Builds sox command lines that create and measure headerless tone files, and cuts a stretch out
 * of a recording by reading its samples directly. MakeTone and MeasureTone share one format
 * description, because a raw file says nothing about itself: the caller must pass the same rate
 * when writing and reading. StatValue picks MeasureTone's numbers out of sox's text report.
 */
#include "tests/integration/media/tone_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/support/run_command.h"

namespace kx::testing {
namespace {

// sox applies these options to the file name that follows, so the result must stand directly
// before the path.
std::string RawFormat(int rate_hz) {
  return "-t raw -r " + std::to_string(rate_hz) + " -e signed-integer -b 16 -c 1";
}

// Single quotes keep spaces and shell characters literal; the path itself must hold no single
// quote.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The number after "<label>:" on a line of sox's "stat" report.
std::optional<double> StatValue(const std::string& report, const std::string& label) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind(label, 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + colon + 1, &end);
    // strtod leaves `end` where it began when it finds no number, which tells a missing value from
    // a real 0.
    if (end == line.c_str() + colon + 1) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

bool SoxInstalled() { return RunShell("sox --version >/dev/null 2>&1").exit_code == 0; }

bool MakeTone(const std::string& path, int rate_hz, int hz, int seconds, double volume) {
  const std::string command = "sox -n " + RawFormat(rate_hz) + " " + Quote(path) + " synth " +
                              std::to_string(seconds) + " sine " + std::to_string(hz) + " vol " +
                              std::to_string(volume) + " 2>&1";
  return RunShell(command).exit_code == 0;
}

std::optional<ToneStat> MeasureTone(const std::string& path, int rate_hz) {
  // sox writes the report on standard error.
  const CommandResult result =
      RunShell("sox " + RawFormat(rate_hz) + " " + Quote(path) + " -n stat 2>&1");
  if (result.exit_code != 0) return std::nullopt;
  // The labels carry the report's own padding spaces, as the prefix test compares them exactly.
  const auto rms = StatValue(result.output, "RMS     amplitude");
  const auto frequency = StatValue(result.output, "Rough   frequency");
  if (!rms || !frequency) return std::nullopt;
  return ToneStat{*rms, *frequency};
}

bool CutHeardPart(const std::string& path, const std::string& out, int rate_hz, int threshold,
                  int settle_ms, int length_ms) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // The division drops an odd last byte, so the copy below covers whole samples only.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  // Samples are widened to int so that -32768 has a magnitude. One equal to `threshold` already
  // ends the search; a quiet recording leaves `first` at the end.
  size_t first = 0;
  while (first < samples.size() && std::abs(int{samples[first]}) < threshold) ++first;
  // Multiplying before dividing keeps fractions of a second: 250 ms at 8000 Hz is 2000 samples.
  const size_t start = first + static_cast<size_t>(settle_ms) * rate_hz / 1000;
  const size_t length = static_cast<size_t>(length_ms) * rate_hz / 1000;
  // The bounds are checked before any pointer is formed. The first test still matters when both
  // durations are 0, where the second would pass.
  if (first == samples.size() || start + length > samples.size()) return false;
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data() + start),
             static_cast<std::streamsize>(length * 2));
  return true;
}

}  // namespace kx::testing
