// The time text of a user list: the broker's UTC stamp plus the clock offset, shown in the
// process's zone; and the broker's time of a locally added call.

#include "engine/session/user_time_text.h"

#include <gtest/gtest.h>

#include "tests/engine/session/scoped_time_zone.h"

namespace morvelta {
namespace {

constexpr int64_t kHour = int64_t{3600} * kTicksPerSecond;
constexpr int64_t kMs = 10000;

TEST(UserTimeText, ZonesAndOffsets) {
  // Friday 2004-03-05 14:07:09.123 UTC.
  const auto friday = SystemTime{2004, 3, 5, 5, 14, 7, 9, 123}.Serialize();
  struct Case {
    const char* name;
    const char* zone;
    int64_t offset;
    const char* text;
  } cases[] = {
      {"utc", "UTC", 0, "07D4000300050005000E00070009007B"},
      {"five hours west", "EST5", 0, "07D4000300050005000900070009007B"},
      {"thirteen hours east, next day", "NZST-13", 0, "07D4000300060006000300070009007B"},
      {"local clock an hour ahead", "UTC", kHour, "07D4000300050005000F00070009007B"},
      {"back past midnight", "UTC", -15 * kHour, "07D4000300040004001700070009007B"},
      {"one tick back rounds down", "UTC", -1, "07D4000300050005000E00070009007A"},
      {"half a millisecond ahead", "UTC", kMs / 2, "07D4000300050005000E00070009007B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(UserTimeText(friday, c.offset), c.text);
  }
}

TEST(UserTimeText, RefusedValuesGiveNoText) {
  const test::ScopedTimeZone zone("UTC");
  const auto valid = SystemTime{2024, 5, 3, 1, 12, 0, 0, 0}.Serialize();
  EXPECT_EQ(UserTimeText(std::span<const uint8_t>(valid).first(15), 0), "");
  EXPECT_EQ(UserTimeText(SystemTime{2023, 2, 0, 29, 0, 0, 0, 0}.Serialize(), 0), "");
  EXPECT_EQ(UserTimeText({}, 0), "");
  EXPECT_EQ(UserTimeText(valid, INT64_MAX), "");
  EXPECT_EQ(UserTimeText(valid, INT64_MIN), "");
  // Shifted before 1601, where no time exists (the first moment itself still shows).
  const auto first = SystemTime{1601, 1, 1, 1, 0, 0, 0, 0}.Serialize();
  EXPECT_EQ(UserTimeText(first, 0), "06410001000100010000000000000000");
  EXPECT_EQ(UserTimeText(first, -1), "");
  EXPECT_EQ(UserTimeText(first, INT64_MIN), "");
  // The last moment shifted by a day still has a four-digit year.
  EXPECT_EQ(UserTimeText(SystemTime{30827, 12, 0, 31, 23, 59, 59, 999}.Serialize(), 24 * kHour)
                .substr(0, 8),
            "786C0001");
}

TEST(UserTimeText, BrokerTimeOfTicks) {
  const SystemTime friday{2004, 3, 5, 5, 14, 7, 9, 123};
  EXPECT_EQ(SystemTimeOfTicks(TicksOf(friday)), friday);
  // Below a millisecond is dropped; the day of the week is filled.
  EXPECT_EQ(SystemTimeOfTicks(TicksOf(friday) + kMs - 1), friday);
  EXPECT_EQ(SystemTimeOfTicks(TicksOf(SystemTime{1969, 12, 0, 31, 23, 59, 59, 999})),
            (SystemTime{1969, 12, 3, 31, 23, 59, 59, 999}));
  EXPECT_EQ(SystemTimeOfTicks(-5), (SystemTime{1601, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(SystemTimeOfTicks(INT64_MAX), (SystemTime{30827, 12, 5, 31, 23, 59, 59, 999}));
}

}  // namespace
}  // namespace morvelta
