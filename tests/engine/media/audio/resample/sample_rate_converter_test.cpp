#include "engine/media/audio/resample/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

constexpr int64_t kQ19 = int64_t{1} << 19;

struct RatePair {
  int32_t from_hz;
  int32_t to_hz;
};

// Every shape of ratio: integer and fractional down, up, barely different, both extremes.
constexpr RatePair kRatePairs[] = {
    {16000, 8000}, {48000, 8000}, {44100, 11025}, {22050, 8000},  {8001, 8000},
    {8000, 11025}, {8000, 48000}, {11025, 22050}, {192000, 4000}, {4000, 192000},
};

std::vector<int16_t> TestSignal(size_t n, uint32_t seed) {
  kx::SeededRandom random(seed);
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) {
    const double tone = 9000.0 * std::sin(0.05 * static_cast<double>(i));
    const double noise = static_cast<double>(random.NextBelow(20001)) - 10000.0;
    pcm[i] = static_cast<int16_t>(tone + noise);
  }
  return pcm;
}

// Converts `in` in blocks of the given sizes (the rest in a last block) and joins the output.
std::vector<int16_t> ConvertInBlocks(SampleRateConverter& converter, const std::vector<int16_t>& in,
                                     const std::vector<size_t>& blocks, RatePair rates) {
  std::vector<int16_t> joined;
  size_t at = 0;
  auto run = [&](size_t size) {
    const int64_t bound = SampleRateConverter::MaxOutputSamples(static_cast<int64_t>(size),
                                                                rates.from_hz, rates.to_hz);
    const int64_t expected =
        converter.OutputSamples(static_cast<int64_t>(size), rates.from_hz, rates.to_hz);
    EXPECT_LE(expected, bound);
    std::vector<int16_t> out(static_cast<size_t>(bound));
    const int64_t made = converter.Convert(std::span<const int16_t>(in.data() + at, size), out,
                                           rates.from_hz, rates.to_hz);
    EXPECT_EQ(made, expected);
    if (made > 0) joined.insert(joined.end(), out.begin(), out.begin() + made);
    at += size;
  };
  for (size_t size : blocks) run(size);
  run(in.size() - at);
  return joined;
}

std::vector<int16_t> ConvertWhole(const std::vector<int16_t>& in, RatePair rates) {
  SampleRateConverter converter;
  return ConvertInBlocks(converter, in, {}, rates);
}

TEST(SampleRateConverter, EqualRatesCopyTheBytes) {
  SampleRateConverter converter;
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7};  // an odd byte count stays whole
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(converter.ConvertBytes(in, out, 8000, 8000), 7);
  EXPECT_EQ(out, in);
  const std::vector<int16_t> pcm = TestSignal(100, 1);
  EXPECT_EQ(ConvertWhole(pcm, {8000, 8000}), pcm);
}

TEST(SampleRateConverter, HalvingKeepsASteadyLevel) {
  SampleRateConverter converter;
  ASSERT_TRUE(converter.Setup(16000, 8000));
  EXPECT_EQ(converter.step(), 2 * kQ19);
  EXPECT_EQ(converter.taps(), 4);
  const std::vector<int16_t> steady(160, 1000);
  const std::vector<int16_t> out = ConvertWhole(steady, {16000, 8000});
  ASSERT_GE(out.size(), 78u);
  // The first output still reads the two silent samples the history was primed with.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], 1000) << i;
}

// Any ratio keeps a steady level, full scale included (no wrap to the other sign). The
// per-phase correction is an integer division, so a phase may sum to up to T - 1 below one.
TEST(SampleRateConverter, SteadyLevelsSurviveEveryRatio) {
  for (RatePair rates : kRatePairs) {
    SampleRateConverter probe;
    ASSERT_TRUE(probe.Setup(rates.from_hz, rates.to_hz));
    for (int16_t level : {int16_t{12345}, int16_t{32767}, int16_t{-32768}}) {
      SCOPED_TRACE(testing::Message() << rates.from_hz << " -> " << rates.to_hz << " at " << level);
      const double tolerance = std::abs(level) * (probe.taps() - 1) / 16384.0 + 1.0;
      const std::vector<int16_t> out = ConvertWhole(std::vector<int16_t>(4000, level), rates);
      ASSERT_GT(out.size(), 80u);
      // Skip the outputs that still read the silent start.
      for (size_t i = out.size() / 4; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], level, tolerance) << i;
        ASSERT_EQ(out[i] < 0, level < 0) << i;
      }
    }
  }
}

TEST(SampleRateConverter, UpSamplingTurnsARampIntoARamp) {
  SampleRateConverter converter;
  ASSERT_TRUE(converter.Setup(8000, 11025));
  const int64_t step = (8000 * kQ19 + 11025 / 2) / 11025;
  EXPECT_EQ(converter.step(), step);
  std::vector<int16_t> ramp(400);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(20 * i);
  const std::vector<int16_t> out = ConvertWhole(ramp, {8000, 11025});
  ASSERT_GT(out.size(), 500u);
  EXPECT_EQ(out[0], 0);
  // Output i lies at i * step in a stream with one silent sample in front of the input.
  for (size_t i = 1; i < out.size(); ++i) {
    const double position = static_cast<double>(static_cast<int64_t>(i) * step) / kQ19 - 1.0;
    if (position < 0) continue;
    EXPECT_NEAR(out[i], 20.0 * position, 1.0) << i;
  }
}

TEST(SampleRateConverter, SplitCallsGiveTheSameOutput) {
  const std::vector<int16_t> in = TestSignal(160, 7);
  for (RatePair rates : kRatePairs) {
    SCOPED_TRACE(testing::Message() << rates.from_hz << " -> " << rates.to_hz);
    SampleRateConverter split;
    EXPECT_EQ(ConvertInBlocks(split, in, {100}, rates), ConvertWhole(in, rates));
  }
}

TEST(SampleRateConverter, RandomSplitsGiveTheSameOutput) {
  kx::SeededRandom random(20240611);
  const std::vector<int16_t> in = TestSignal(6000, 3);
  for (RatePair rates : kRatePairs) {
    SCOPED_TRACE(testing::Message() << rates.from_hz << " -> " << rates.to_hz);
    const std::vector<int16_t> whole = ConvertWhole(in, rates);
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<size_t> blocks;
      size_t total = 0;
      while (true) {
        // Mostly short blocks (empty ones too), sometimes longer than the history.
        const size_t size =
            random.NextBelow(8) == 0 ? random.NextBelow(1500) : random.NextBelow(40);
        if (total + size > in.size()) break;
        blocks.push_back(size);
        total += size;
      }
      SampleRateConverter split;
      ASSERT_EQ(ConvertInBlocks(split, in, blocks, rates), whole) << "trial " << trial;
    }
  }
}

// A call of a whole second at 48 kHz: the positions pass 2^31 in Q19.
TEST(SampleRateConverter, LongCallsMatchShortOnes) {
  const std::vector<int16_t> in = TestSignal(48000, 5);
  for (RatePair rates : {RatePair{48000, 8000}, RatePair{48000, 11025}, RatePair{8000, 22050}}) {
    SCOPED_TRACE(testing::Message() << rates.from_hz << " -> " << rates.to_hz);
    SampleRateConverter blocks;
    const std::vector<int16_t> whole = ConvertWhole(in, rates);
    EXPECT_EQ(ConvertInBlocks(blocks, in, std::vector<size_t>(99, 480), rates), whole);
    EXPECT_NEAR(static_cast<double>(whole.size()), 48000.0 * rates.to_hz / rates.from_hz, 3.0);
  }
}

TEST(SampleRateConverter, RefusesRatesOutsideTheRange) {
  const struct {
    int32_t from_hz;
    int32_t to_hz;
  } cases[] = {{0, 8000}, {8000, 0}, {3999, 8000}, {8000, 192001}, {-8000, 8000}, {0, 0}};
  std::vector<int16_t> in(160, 5);
  std::vector<int16_t> out(100000);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_hz << " -> " << c.to_hz);
    SampleRateConverter converter;
    EXPECT_FALSE(converter.Setup(c.from_hz, c.to_hz));
    EXPECT_EQ(converter.Convert(in, out, c.from_hz, c.to_hz), -1);
    EXPECT_EQ(SampleRateConverter::MaxOutputSamples(160, c.from_hz, c.to_hz), -1);
    EXPECT_FALSE(converter.ready());
  }
}

// An output one sample short is refused before anything is consumed; the canary past it stays.
TEST(SampleRateConverter, RefusesAShortOutputWithoutConsuming) {
  const std::vector<int16_t> in = TestSignal(300, 9);
  for (RatePair rates : kRatePairs) {
    SCOPED_TRACE(testing::Message() << rates.from_hz << " -> " << rates.to_hz);
    SampleRateConverter converter;
    std::vector<int16_t> first(20000);
    ASSERT_GE(converter.Convert(std::span<const int16_t>(in).first(50), first, rates.from_hz,
                                rates.to_hz),
              0);
    const int64_t need = converter.OutputSamples(250, rates.from_hz, rates.to_hz);
    ASSERT_GT(need, 0);
    std::vector<int16_t> out(static_cast<size_t>(need), 0x5555);
    EXPECT_EQ(converter.Convert(std::span<const int16_t>(in).subspan(50),
                                std::span<int16_t>(out).first(out.size() - 1), rates.from_hz,
                                rates.to_hz),
              -1);
    EXPECT_EQ(out.back(), 0x5555);
    // Nothing was consumed: the retry continues the stream exactly.
    ASSERT_EQ(converter.Convert(std::span<const int16_t>(in).subspan(50), out, rates.from_hz,
                                rates.to_hz),
              need);
    const std::vector<int16_t> whole = ConvertWhole(in, rates);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.end() - need));
  }
}

TEST(SampleRateConverter, NewRatesStartAfreshAndBytesMatchSamples) {
  const std::vector<int16_t> in = TestSignal(500, 11);
  SampleRateConverter converter;
  std::vector<int16_t> scratch(10000);
  ASSERT_GT(converter.Convert(in, scratch, 16000, 8000), 0);
  // Switching pairs drops the old history; unaligned byte input converts like samples.
  std::vector<uint8_t> bytes(in.size() * 2 + 2);
  std::memcpy(bytes.data() + 1, in.data(), in.size() * 2);
  std::vector<uint8_t> out(10000);
  const int64_t written = converter.ConvertBytes(
      std::span<const uint8_t>(bytes).subspan(1, in.size() * 2 + 1), out, 44100, 8000);
  const std::vector<int16_t> expected = ConvertWhole(in, {44100, 8000});
  ASSERT_EQ(written, static_cast<int64_t>(expected.size() * 2));
  std::vector<int16_t> got(expected.size());
  std::memcpy(got.data(), out.data(), static_cast<size_t>(written));
  EXPECT_EQ(got, expected);
}

double ToneRms(int32_t from_hz, int32_t to_hz, double tone_hz) {
  std::vector<int16_t> in(static_cast<size_t>(from_hz / 2));
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>(
        10000.0 * std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(i) / from_hz));
  }
  const std::vector<int16_t> out = ConvertWhole(in, {from_hz, to_hz});
  double sum = 0;
  for (size_t i = out.size() / 4; i < out.size(); ++i) sum += static_cast<double>(out[i]) * out[i];
  return std::sqrt(sum / static_cast<double>(out.size() - out.size() / 4));
}

// The triangular kernel is a weak low-pass, but it must pass speech and damp what would fold.
TEST(SampleRateConverter, DownSamplingPassesSpeechAndDampsAliases) {
  const double input_rms = 10000.0 / std::sqrt(2.0);
  EXPECT_NEAR(20 * std::log10(ToneRms(48000, 8000, 1000) / input_rms), 0.0, 1.0);
  EXPECT_LT(20 * std::log10(ToneRms(48000, 8000, 5000) / input_rms), -10.0);
}

}  // namespace
}  // namespace morvelta
