#pragma once

// The broker's time stamps of a user list shown in local time: the 16-byte UTC value plus the
// clock offset, converted under the process's time zone (TZ) and written as eight groups of
// four upper-case hex digits: year, month, day of week, day, hour, minute, second, milliseconds.
// And the reverse direction for the calls the session adds to a history list. Plain functions;
// any thread (the zone is read through localtime_r).

#include <cstdint>
#include <span>
#include <string>

#include "engine/session/system_time.h"

namespace morvelta {

// 32 hex digits; "" when the value is not a valid time or the shifted time cannot be shown.
std::string UserTimeText(std::span<const uint8_t> time_value, int64_t clock_offset_ticks);

// The UTC date and time of `ticks` (100-ns units since 1601-01-01), day of week filled; the
// first moment for ticks before 1601 and the last one past the supported years.
SystemTime SystemTimeOfTicks(int64_t ticks);

}  // namespace morvelta
