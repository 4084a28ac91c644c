// The bandwidth test's pieces that need no server: the argument checks, the filler block and
// the sender's rate arithmetic.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/bandwidth_test.h"
#include "engine/net/bandwidth/filler_block.h"
#include "engine/net/bandwidth/packet_sender.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/bandwidth/bandwidth_fixture.h"

namespace morvelta {
namespace {

using testing::RecordingListener;

// A refused request starts no runner at all: the call returns null, the reason goes into the
// caller's slot before it returns, and the listener hears nothing.
TEST(BandwidthArgumentsTest, OutOfRangeRequestsAreRefusedWithSlotOne) {
  const std::string long_name(256, 'n');
  struct Case {
    const char* what;
    int duration_s;
    int packet_bytes;
    int interval_ms;
    const char* name;
    bool with_record;
  };
  // Each row breaks exactly one rule and keeps the other values acceptable, so a row that passes
  // the check points at a single missing test. The numbers sit one step outside the limits that
  // the next test uses as valid ends.
  const Case cases[] = {
      {"3 s", 3, 1280, 1, "S", true},
      {"121 s", 121, 1280, 1, "S", true},
      {"31 bytes", 8, 31, 1, "S", true},
      {"32769 bytes", 8, 32769, 1, "S", true},
      {"1001 ms", 8, 1280, 1001, "S", true},
      {"negative interval", 8, 1280, -1, "S", true},
      {"no name", 8, 1280, 1, nullptr, true},
      {"empty name", 8, 1280, 1, "", true},
      {"name of 256 characters", 8, 1280, 1, long_name.c_str(), true},
      {"no record", 8, 1280, 1, "S", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    BandwidthTestResult result{};
    // -5 is a value no answer is expected to have, so a slot left unwritten can't pass for an
    // answer.
    int slot = -5;
    BandwidthTestRequest request;
    request.result_slot = &slot;
    request.server_name = c.name;
    request.result = c.with_record ? &result : nullptr;
    request.listener = &listener;
    request.mode = kBwtModeBoth;
    request.duration_s = c.duration_s;
    request.packet_bytes = c.packet_bytes;
    request.interval_ms = c.interval_ms;
    EXPECT_EQ(StartBandwidthTest(request, kx::SystemClock::Get()), nullptr);
    EXPECT_EQ(slot, kBwtAnswerBadArguments);
    EXPECT_TRUE(listener.events().empty());
  }
}

// A bad mode is found later than a bad range: the start succeeds and returns a handle, and the
// runner itself ends with the answer. Were a range end refused, the start would return null and
// the ASSERT_NE below would fail.
TEST(BandwidthArgumentsTest, BadModesEndTheRunnerWithAnswerOneAndNoEvent) {
  // The range ends themselves are accepted; only the mode is wrong.
  struct Case {
    int mode;
    int duration_s;
    int packet_bytes;
    int interval_ms;
  };
  const Case cases[] = {{0, 4, 32, 0}, {5, 120, 32768, 1000}, {-1, 8, 1280, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingListener listener;
    BandwidthTestResult result{};
    result.bytes_sent = 99;
    int slot = -5;
    BandwidthTestRequest request;
    request.result_slot = &slot;
    request.server_name = "S";
    request.result = &result;
    request.listener = &listener;
    request.mode = c.mode;
    request.duration_s = c.duration_s;
    request.packet_bytes = c.packet_bytes;
    request.interval_ms = c.interval_ms;
    auto test = StartBandwidthTest(request, kx::SystemClock::Get());
    ASSERT_NE(test, nullptr);
    // The runner writes the slot and the record, so they are read only after the join.
    test->Join();
    EXPECT_EQ(slot, kBwtAnswerBadArguments);
    EXPECT_EQ(test->answer(), kBwtAnswerBadArguments);
    EXPECT_TRUE(listener.events().empty());
    EXPECT_EQ(result.bytes_sent, 0.0) << "the record is zeroed at the start";
  }
}

TEST(FillerBlockTest, FixedBytesWithoutVisibleStructure) {
  const auto& block = FillerBlock();
  std::array<int, 256> counts{};
  uint32_t hash = 2166136261u;  // FNV-1a, to notice any change of the bytes
  for (uint8_t byte : block) {
    ++counts[byte];
    hash = (hash ^ byte) * 16777619u;
  }
  // 16 of each value expected; a fair source stays well inside these bounds.
  for (int value = 0; value < 256; ++value) {
    EXPECT_GE(counts[value], 2) << value;
    EXPECT_LE(counts[value], 40) << value;
  }
  // Pins the order of the bytes as well as their values; the counts above would not notice two
  // bytes swapped.
  EXPECT_EQ(hash, 0x4B5F923Eu);
  // Repeated calls must return the same object, not an equal copy.
  EXPECT_EQ(&FillerBlock(), &block);

  // Two whole blocks and 100 bytes show that the filler starts over at each block boundary and
  // that the last copy is cut to fit.
  std::vector<uint8_t> payload(kBwtFillerBlockBytes * 2 + 100);
  FillWithFiller(payload);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), payload.begin()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), payload.begin() + kBwtFillerBlockBytes));
  EXPECT_TRUE(
      std::equal(block.begin(), block.begin() + 100, payload.begin() + 2 * kBwtFillerBlockBytes));
}

TEST(SenderRateTest, TargetAndAverageRates) {
  EXPECT_EQ(PacketSender::TargetRate(0, 1280), 0u);
  EXPECT_EQ(PacketSender::TargetRate(1, 1280), 1280000u);
  // 1280 bytes every 3 ms is 426666.67 bytes a second, and the target drops the fraction. An
  // interval of 0 gives the target 0, which stands for unpaced sending.
  EXPECT_EQ(PacketSender::TargetRate(3, 1280), 426666u);
  EXPECT_EQ(PacketSender::TargetRate(1000, 32768), 32768u);
  struct Case {
    const char* what;
    uint64_t bytes;
    uint64_t elapsed_ms;
    uint64_t rate;
  };
  // The large rows guard the width of the arithmetic: 4400000 bytes times 1000 is 4.4 billion,
  // just past what 32 bits hold, and in the last row the rate itself is past it.
  const Case cases[] = {
      {"a first send within the tick counts as 1 ms", 1288, 0, 1288001},
      {"rounded to nearest", 1000, 3, 333334},
      {"half rounds up", 1, 2, 500},
      {"4.4 MB after 3.4 s: no 32-bit wrap", 4400000, 3400, 1294118},
      {"120 s of unpaced loopback", 600000000000ull, 120000, 5000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PacketSender::AverageRate(c.bytes, c.elapsed_ms), c.rate);
  }
}

}  // namespace
}  // namespace morvelta
