/*
 * Recognises the "bwt-" options and stores their values in a BandwidthOptions. Answer keys are
 * forwarded without the prefix to the parser the control commands use, so both accept the same
 * values; the two numeric limits are range-checked here.
 */
#include "tools/broker/bandwidth_options.h"

#include <charconv>

#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

constexpr std::string_view kPrefix = "bwt-";

bool ParseRange(std::string_view text, uint64_t low, uint64_t high, uint64_t& out) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The unsigned parse takes no minus sign, and out is written only when the whole text is a
  // number within low..high.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

bool IsBandwidthOption(std::string_view key) {
  if (key.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = key.substr(kPrefix.size());
  return IsBandwidthAnswerKey(rest) || rest == "connections" || rest == "min-duration-ms";
}

bool ApplyBandwidthOption(std::string_view key, std::string_view value, BandwidthOptions& options,
                          std::string& error) {
  if (!IsBandwidthOption(key)) {
    error = "unknown option \"" + std::string(key) + "\"";
    return false;
  }
  // The check above guarantees the prefix and a known name, so a rest that is no answer key and
  // not "connections" must be "min-duration-ms".
  const std::string_view rest = key.substr(kPrefix.size());
  if (IsBandwidthAnswerKey(rest)) return ApplyBandwidthAnswer(rest, value, options.answer, error);
  const bool connections = rest == "connections";
  const uint64_t low = 1;
  const uint64_t high = connections ? kMaxConnections : kBandwidthMaxDurationMs;
  uint64_t number = 0;
  if (!ParseRange(value, low, high, number)) {
    // A min-duration-ms of 0 reads: bad bwt-min-duration-ms "0" (1..120000).
    error = "bad " + std::string(key) + " \"" + std::string(value) + "\" (" + std::to_string(low) +
            ".." + std::to_string(high) + ")";
    return false;
  }
  if (connections) {
    options.max_connections = static_cast<size_t>(number);
  } else {
    options.min_duration_ms = static_cast<uint32_t>(number);
  }
  return true;
}

}  // namespace kxbroker
