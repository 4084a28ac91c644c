/*
 * Converts the broker's sixteen-byte time to and from its fields, and turns dates into tick counts
 * so that two clocks can be subtracted. The tick arithmetic checks nothing itself and relies on
 * the ranges ParseSystemTime enforces. ClockOffsetTicks joins the two.
 */
#include "engine/session/system_time.h"

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar. 1601 starts a
// 400-year cycle, so whole cycles, centuries, four-year groups and years add up exactly.
int64_t DaysSince1601(int64_t year, int month, int day) {
  // Counts only the full years before `year`; its own leap day comes in through the month loop.
  // For 1970-01-01: 369 * 365 + 92 - 3 + 0 = 134774 days, which matches kUnixEpochTicks.
  const int64_t years = year - 1601;
  int64_t days = years * 365 + years / 4 - years / 100 + years / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

std::array<uint8_t, SystemTime::kBytes> SystemTime::Serialize() const {
  std::array<uint8_t, kBytes> bytes{};
  ByteWriter writer{std::span<uint8_t>(bytes)};
  for (const uint16_t field : {year, month, day_of_week, day, hour, minute, second, milliseconds}) {
    writer.WriteU16Le(field);
  }
  return bytes;
}

std::optional<SystemTime> ParseSystemTime(std::span<const uint8_t> bytes) {
  if (bytes.size() != SystemTime::kBytes) return std::nullopt;
  ByteReader reader(bytes);
  SystemTime time;
  for (uint16_t* field : {&time.year, &time.month, &time.day_of_week, &time.day, &time.hour,
                          &time.minute, &time.second, &time.milliseconds}) {
    reader.ReadU16Le(*field);
  }
  if (time.year < kMinSystemYear || time.year > kMaxSystemYear) return std::nullopt;
  if (time.month < 1 || time.month > 12) return std::nullopt;
  // The month check has to come first, since DaysInMonth indexes by it. 29 February passes for
  // 2024 and fails for 2023.
  if (time.day < 1 || time.day > DaysInMonth(time.year, time.month)) return std::nullopt;
  if (time.hour >= 24 || time.minute >= 60 || time.second >= 60 || time.milliseconds >= 1000) {
    return std::nullopt;
  }
  return time;
}

int64_t TicksOf(const SystemTime& time) {
  const int64_t days = DaysSince1601(time.year, time.month, time.day);
  const int64_t seconds = int64_t{time.hour} * 3600 + int64_t{time.minute} * 60 + time.second;
  // Cannot overflow for a parsed time: the last day of 30827 is day 10674941, and int64_t has room
  // for 10675199 full days.
  return days * kTicksPerDay + seconds * kTicksPerSecond + int64_t{time.milliseconds} * 10000;
}

int64_t ClockOffsetTicks(int64_t local_utc_ticks, std::span<const uint8_t> time_value) {
  const std::optional<SystemTime> server = ParseSystemTime(time_value);
  if (!server) return 0;
  int64_t offset = 0;
  // The local ticks may be any value, hence the checked subtraction. A local clock five seconds
  // ahead gives +50000000.
  if (__builtin_sub_overflow(local_utc_ticks, TicksOf(*server), &offset)) return 0;
  if (offset > kMaxClockOffsetTicks || offset < -kMaxClockOffsetTicks) return 0;
  return offset;
}

int64_t TicksOf(std::chrono::system_clock::time_point time) {
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
          time.time_since_epoch());
  return kUnixEpochTicks + since_1970.count();
}

}  // namespace morvelta
