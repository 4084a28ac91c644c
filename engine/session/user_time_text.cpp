/*
 * Both conversions work on 100-ns ticks since 1601: they move the count to the Unix epoch, split
 * it with FloorDiv into whole seconds and milliseconds, and leave the calendar fields to the C
 * library. They part on bad input: the text direction gives up with an empty string, while the
 * tick direction clamps to its range first.
 */
#include "engine/session/user_time_text.h"

#include <time.h>

#include <cstdio>

namespace morvelta {
namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int kTmYearBase = 1900;
constexpr int kMaxHexGroup = 0xFFFF;

// Floor division: times before 1970 have negative Unix seconds.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  // For -1 tick the division truncates to 0 and is lowered to -1, so the callers' remainder is
  // 9,999,999 ticks, or 999 ms, and not negative. The divisor must be positive.
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

std::string UserTimeText(std::span<const uint8_t> time_value, int64_t clock_offset_ticks) {
  const std::optional<SystemTime> server = ParseSystemTime(time_value);
  if (!server) return {};
  int64_t local_utc = 0;
  if (__builtin_add_overflow(TicksOf(*server), clock_offset_ticks, &local_utc)) return {};
  // Before 1601 there is no time to show (and the arithmetic below stays inside int64).
  if (local_utc < 0) return {};
  const int64_t unix_ticks = local_utc - kUnixEpochTicks;
  const int64_t seconds = FloorDiv(unix_ticks, kTicksPerSecond);
  const int64_t milliseconds = (unix_ticks - seconds * kTicksPerSecond) / kTicksPerMs;
  const time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return {};
  const int64_t year = int64_t{local.tm_year} + kTmYearBase;
  // %04X sets only a minimum width, so a year above 0xFFFF would take a fifth digit and shift the
  // later groups.
  if (year < 0 || year > kMaxHexGroup) return {};
  // Eight groups of four digits and the closing NUL.
  char text[33];
  std::snprintf(text, sizeof text, "%04X%04X%04X%04X%04X%04X%04X%04X", static_cast<unsigned>(year),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_wday),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min),
                // A leap second shows as the last second of its minute.
                static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec),
                static_cast<unsigned>(milliseconds));
  return text;
}

SystemTime SystemTimeOfTicks(int64_t ticks) {
  static const int64_t kLastTick = TicksOf(SystemTime{kMaxSystemYear, 12, 0, 31, 23, 59, 59, 999});
  // Clamping comes before the epoch is subtracted, which would overflow for ticks near the int64
  // minimum; it also keeps the year within its 16-bit field.
  if (ticks < 0) ticks = 0;
  if (ticks > kLastTick) ticks = kLastTick;
  const int64_t unix_ticks = ticks - kUnixEpochTicks;
  const int64_t seconds = FloorDiv(unix_ticks, kTicksPerSecond);
  const int64_t milliseconds = (unix_ticks - seconds * kTicksPerSecond) / kTicksPerMs;
  const time_t when = static_cast<time_t>(seconds);
  struct tm utc {};
  if (gmtime_r(&when, &utc) == nullptr) return SystemTime{};
  SystemTime out;
  out.year = static_cast<uint16_t>(utc.tm_year + kTmYearBase);
  out.month = static_cast<uint16_t>(utc.tm_mon + 1);
  out.day_of_week = static_cast<uint16_t>(utc.tm_wday);
  out.day = static_cast<uint16_t>(utc.tm_mday);
  out.hour = static_cast<uint16_t>(utc.tm_hour);
  out.minute = static_cast<uint16_t>(utc.tm_min);
  out.second = static_cast<uint16_t>(utc.tm_sec);
  out.milliseconds = static_cast<uint16_t>(milliseconds);
  return out;
}

}  // namespace morvelta
