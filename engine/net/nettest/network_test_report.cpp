/*
 * Builds the IN/OUT text table of a bandwidth result row by row, with every number brought into
 * int range before it is printed. The date is appended as it comes, so the last line feed is the
 * caller's to supply, as DateText does.
 */
#include "engine/net/nettest/network_test_report.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace morvelta {
namespace {

constexpr char kRule[] = " ---------------------------------------|\n";

// Truncated toward zero and held inside int, so that a rate no table was made for still
// prints.
int Whole(double value) {
  // NaN would pass through std::clamp unchanged, and casting it to int is undefined.
  if (!(value == value)) return 0;  // NaN
  const double low = std::numeric_limits<int>::min();
  const double high = std::numeric_limits<int>::max();
  // The clamp must come before the cast, which is undefined for a value outside int.
  return static_cast<int>(std::clamp(value, low, high));
}

void AppendRow(std::string& out, const char* name, double in, double out_value) {
  char line[128];
  // The widths are minimums: 123456 widens its column instead of being cut.
  std::snprintf(line, sizeof line, " %-16s |   %4d  |    %4d   |\n", name, Whole(in),
                Whole(out_value));
  out += line;
}

}  // namespace

std::string FormatNetworkTestReport(const BandwidthTestResult& result, std::string_view date) {
  std::string out;
  char line[128];
  std::snprintf(line, sizeof line, " %-16s |     IN  |     OUT   |\n", "Parameter");
  out += line;
  out += kRule;
  // Dividing by 128 is multiplying by 8 and dividing by 1024, so a rate of 128000 prints as 1000.
  std::snprintf(line, sizeof line, " %-16s |  %5d  |   %5d   |\n", "Bitrate, kBit",
                Whole(result.receive_rate / 128.0), Whole(result.send_rate / 128.0));
  out += line;
  AppendRow(out, "Total, kB", result.bytes_received / 1024.0, result.bytes_sent / 1024.0);
  AppendRow(out, "Jitter Max, ms", result.max_receive_delay_ms, result.max_send_delay_ms);
  AppendRow(out, "Jitter Min, ms", result.min_receive_delay_ms, result.min_send_delay_ms);
  AppendRow(out, "Response, ms", result.down_response_ms, result.up_response_ms);
  out += kRule;
  std::snprintf(line, sizeof line, " %-16s", "Date:");
  out += line;
  out += date;
  return out;
}

std::string DateText(std::time_t when) {
  char text[64] = {};
  // When the time cannot be converted the text is empty, and a table given it ends without a line
  // feed.
  if (::ctime_r(&when, text) == nullptr) return "";
  return text;
}

}  // namespace morvelta
