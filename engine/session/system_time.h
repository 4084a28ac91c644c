#pragma once

// The broker's clock as it comes with a login answer: a 16-byte UTC date and time (eight
// little-endian u16: year, month, day of week, day, hour, minute, second, milliseconds), and
// the offset of the local clock from it. Times are counted in 100-ns units since 1601-01-01
// UTC. Plain values and functions; any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace morvelta {

struct SystemTime {
  static constexpr std::size_t kBytes = 16;

  uint16_t year = 1601;
  uint16_t month = 1;
  uint16_t day_of_week = 0;  // carried, never checked
  uint16_t day = 1;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;

  std::array<uint8_t, kBytes> Serialize() const;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

inline constexpr uint16_t kMinSystemYear = 1601;
inline constexpr uint16_t kMaxSystemYear = 30827;
inline constexpr int64_t kTicksPerSecond = 10000000;  // 100-ns units
inline constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// 1970-01-01 in 100-ns units since 1601-01-01.
inline constexpr int64_t kUnixEpochTicks = 116444736000000000;
// An offset larger than this either way is no clock difference but a broken clock.
inline constexpr int64_t kMaxClockOffsetTicks = int64_t{36525} * kTicksPerDay;  // 100 years

// A real date and time in the supported years, or nothing: exactly kBytes bytes, month
// 1-12, a day of that month, hour below 24, minute and second below 60, milliseconds below 1000.
std::optional<SystemTime> ParseSystemTime(std::span<const uint8_t> bytes);

// 100-ns units since 1601-01-01 of a valid time.
int64_t TicksOf(const SystemTime& time);

// The local clock minus the broker's time from the "time" value, in 100-ns units; 0 when
// the value is absent, not a valid time, or the difference is beyond 100 years either way.
int64_t ClockOffsetTicks(int64_t local_utc_ticks, std::span<const uint8_t> time_value);

// A wall-clock time in 100-ns units since 1601-01-01.
int64_t TicksOf(std::chrono::system_clock::time_point time);

}  // namespace morvelta
