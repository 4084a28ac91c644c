#pragma once

// The command-line and config-file options of the broker's "BANDWIDTH_TEST" side, all named
// "bwt-...": the answer keys of bandwidth_answer.h ("bwt-reply", "bwt-busy",
// "bwt-wrong-length", "bwt-after-reply", "bwt-hold") and
//
//   bwt-connections N      bandwidth connections served at once (1..512, default 16); a hello
//                          beyond them is answered busy
//   bwt-min-duration-ms N  the shortest duration a hello may ask for (1..120000, default
//                          4000); the longest is 120000
//
// Threads: plain values and pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/broker/bandwidth_answer.h"
#include "tools/broker/bandwidth_constants.h"

namespace kxbroker {

struct BandwidthOptions {
  BandwidthAnswer answer;
  size_t max_connections = kDefaultMaxBandwidthConnections;
  uint32_t min_duration_ms = kDefaultBandwidthMinDurationMs;
};

// Whether `key` (without the "--") is one of the options above.
bool IsBandwidthOption(std::string_view key);
// Applies one of them; false with `error` saying what is wrong.
bool ApplyBandwidthOption(std::string_view key, std::string_view value, BandwidthOptions& options,
                          std::string& error);

}  // namespace kxbroker
