// The broker's clock value: which 16-byte values are real times, their count of 100-ns units,
// and the clock offset with its bounds.

#include "engine/session/system_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta {
namespace {

// The first row holds the local clock in ticks. Each later row has a case name, the clock bytes in
// hex, 1 if they are a real time, the tick count and the expected clock offset.
TEST(SystemTime, ReferenceCases) {
  const auto rows = test::ReadFields(test::SessionVectorDir() + "system_time.cases");
  ASSERT_GE(rows.size(), 10u) << "missing system_time.cases";
  ASSERT_EQ(rows[0].size(), 2u);
  ASSERT_EQ(rows[0][0], "local");
  const int64_t local = std::stoll(rows[0][1]);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 5u);
    SCOPED_TRACE(row[0]);
    const std::vector<uint8_t> bytes = test::DashOrHexBytes(row[1]);
    const std::optional<SystemTime> time = ParseSystemTime(bytes);
    EXPECT_EQ(time.has_value(), row[2] == "1");
    if (time) {
      EXPECT_EQ(std::to_string(TicksOf(*time)), row[3]);
      // Writing the parsed time back must give the same bytes, so parsing may not drop or
      // normalise a field.
      const auto again = time->Serialize();
      EXPECT_EQ(test::ToHex({again.begin(), again.end()}), row[1]);
    }
    // Checked for refused bytes too, as the offset function takes raw bytes and must cope with
    // them itself.
    EXPECT_EQ(ClockOffsetTicks(local, bytes), std::stoll(row[4]));
  }
}

TEST(SystemTime, WallClockTicks) {
  EXPECT_EQ(TicksOf(std::chrono::system_clock::time_point{}), kUnixEpochTicks);
  const auto one_day = std::chrono::system_clock::time_point{} + std::chrono::hours(24);
  EXPECT_EQ(TicksOf(one_day), kUnixEpochTicks + kTicksPerDay);
}

// An absurd local clock neither overflows nor yields an offset.
TEST(SystemTime, OffsetFromAnAbsurdLocalClock) {
  // The latest time the test uses, taken from the smallest local clock, would pass the low end of
  // int64.
  SystemTime last;
  last.year = 30827;
  last.month = 12;
  last.day = 31;
  const auto last_bytes = last.Serialize();
  const auto first_bytes = SystemTime{}.Serialize();
  EXPECT_EQ(ClockOffsetTicks(std::numeric_limits<int64_t>::min(), last_bytes), 0);
  EXPECT_EQ(ClockOffsetTicks(std::numeric_limits<int64_t>::max(), first_bytes), 0);
  // The bound itself is still accepted; one tick more gives 0.
  EXPECT_EQ(ClockOffsetTicks(kMaxClockOffsetTicks, first_bytes), kMaxClockOffsetTicks);
  EXPECT_EQ(ClockOffsetTicks(kMaxClockOffsetTicks + 1, first_bytes), 0);
}

}  // namespace
}  // namespace morvelta
