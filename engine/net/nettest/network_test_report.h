#pragma once

// The result table of a network test, as the session reports it to the service (the texts are
// read there, so they are exact), and the date text of the table and the stored record. IN is
// always what the client received (downward), OUT what it sent (upward).
//
// Pure functions; any thread.

#include <ctime>
#include <string>
#include <string_view>

#include "engine/net/bandwidth/bandwidth_test_result.h"

namespace morvelta {

// Every line ends with a line feed; the last, the date, with the date text's own.
std::string FormatNetworkTestReport(const BandwidthTestResult& result, std::string_view date);

// The C library's ctime form of `when` in local time: "Wed Jun 30 21:49:08 1993\n".
std::string DateText(std::time_t when);

}  // namespace morvelta
