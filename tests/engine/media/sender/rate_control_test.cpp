// The rate control's two rules as tables: the encoder's rate value and the capture rate for a
// target, and the target's step after the peer's report and the blocked writes.
#include "engine/media/sender/rate_control.h"

#include <gtest/gtest.h>

namespace morvelta {
namespace {

// All five parameters are uint32_t, so swapped arguments still compile: picture size first, then
// audio sample rate, tag and block size. Only these five fields are set; a rule that came to read
// another one would need it filled in here.
MediaFormat Format(uint32_t width, uint32_t height, uint32_t rate, uint32_t tag, uint32_t block) {
  MediaFormat format;
  format.video_width = width;
  format.video_height = height;
  format.audio_rate_hz = rate;
  format.audio_tag = tag;
  format.audio_block_bytes = block;
  return format;
}

// The first number is the cap that c in the case names starts from, and the last is the FPSRate.
constexpr RateProfile kNormal{512, 3000, 20, 32};
constexpr RateProfile kLowRate{100, 1000, 40, 32};

// Rate values are cut to whole numbers: the first row gives 700 * 256 / 1000 = 179.2, so 179.
// Audio is taken off the cap and not off the target. With GSM under kLowRate c is 100 - 13 = 87
// and the value 700 * 87 / 1000 = 60, while in the "t beyond f" row 2048 - 13 still exceeds the
// target, so the full 2000 counts: 700 * 2000 / 1200 = 1166.
TEST(ComputeCaptureRate, Table) {
  struct Case {
    const char* name;
    int32_t target, capture, source;
    MediaFormat format;
    RateProfile profile;
    uint32_t rate_value;
    int32_t new_capture;
  };
  const MediaFormat gsm = Format(320, 240, 8000, kAudioTagGsm610, 1920);
  // Tag 0 with block 0 stands for no audio, which leaves the whole cap to video.
  const MediaFormat silent = Format(320, 240, 8000, 0, 0);
  const Case cases[] = {
      {"the first step of a private call", 256, 1000, 1000, gsm, kNormal, 179, 1000},
      // f = 300 for source rates 250..349 under the low-rate ceiling
      {"low rate, source 333", 66, 333, 333, silent, kLowRate, 154, 300},
      {"low rate, source 250", 66, 333, 250, silent, kLowRate, 154, 300},
      {"low rate, source 349", 66, 333, 349, silent, kLowRate, 154, 300},
      // c = 100 binds without audio; GSM takes 13 kbit/s of it, G.723.1 at 11025 Hz 8
      {"low rate, no audio: c = 100", 500, 1000, 1000, silent, kLowRate, 70, 1000},
      {"low rate, GSM: c = 87", 500, 1000, 1000, gsm, kLowRate, 60, 1000},
      {"low rate, G.723.1 11025: c = 92", 500, 1000, 1000,
       Format(320, 240, 11025, kAudioTagG7231, 660), kLowRate, 64, 1000},
      {"audio at 16000 Hz is not sent: c = 100", 500, 1000, 1000,
       Format(320, 240, 16000, kAudioTagGsm610, 1920), kLowRate, 70, 1000},
      {"160x120: q at its floor of 10", 100, 1000, 1000,
       Format(160, 120, 8000, kAudioTagG7231, 480), kNormal, 94, 756},
      {"a target of 0 counts as 1", 0, 1000, 1000, Format(320, 240, 8000, kAudioTagG7231, 480),
       kNormal, 20, 45},
      {"the cap binds: m = 700c / t", 2000, 3000, 3000, Format(640, 480, 8000, kAudioTagG7231, 480),
       RateProfile{64, 3000, 20, 32}, 13, 3000},
      {"t beyond f: t = f, m = 700a / f", 2000, 3000, 1200, gsm, RateProfile{2048, 3000, 20, 8},
       1166, 1200},
      {"capture rate 0 stays 0", 256, 0, 1000, gsm, kNormal, 151, 0},
      {"FPSRate 1", 50, 1000, 1000, gsm, RateProfile{512, 3000, 20, 1}, 331, 115},
      {"640x480 G.723.1 at 22050, FPSRate 64", 300, 2000, 2500,
       Format(640, 480, 22050, kAudioTagG7231, 1440), RateProfile{512, 3000, 20, 64}, 99, 2132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureRate got = ComputeCaptureRate(c.target, c.capture, c.source, c.format, c.profile);
    EXPECT_EQ(got.rate_value, c.rate_value);
    EXPECT_EQ(got.capture_rate, c.new_capture);
  }
}

// The rate grows with the sample rate and is cut to a whole number: GSM at 22050 Hz is 13 * 22050
// / 8000 = 35.8, so 35.
TEST(AudioBitRate, OnlyForAudioThatIsSent) {
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 8000, kAudioTagGsm610, 1920)), 13);
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 22050, kAudioTagGsm610, 1920)), 35);
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 8000, kAudioTagG7231, 480)), 6);
  // Each of the three zero rows changes one argument of the G.723.1 row at 8000 Hz: the block
  // size, the sample rate, then the tag.
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 8000, kAudioTagG7231, 0)), 0);
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 44100, kAudioTagG7231, 480)), 0);
  EXPECT_EQ(AudioBitRateKbps(Format(320, 240, 8000, kAudioTagALaw, 480)), 0);
}

// One factor applies per step, and the strongest cut that matches wins: A = 5001 with a jump of
// 1001 also meets the x0.85 rule, yet 200 becomes 150. Limits are strict, so exactly 10000 or 1000
// falls to a milder rule. Between cutting and growing the target holds, as with 40 ms blocked.
TEST(StepTargetRate, Table) {
  struct Case {
    const char* name;
    // The cap stops growth and is not a value to grow to: 200 * 1.08 + 1 = 217 would pass 210, and
    // the target stays at 200. At the low end 6 * 0.7 = 4.2 is raised to 5.
    int32_t target, cap;
    // With p = 100 packets/s in all rows but the last, the limits 2p and 5p are 200 and 500.
    StepInput in;  // report A, change of A, blocked ms/s, packets/s
    int32_t expected;
  };
  const Case cases[] = {
      {"A over 10000: x0.7", 200, 512, {10001, 0, 0, 100}, 140},
      {"A of 10000 is not over it: A > 2p, x0.95", 200, 512, {10000, 0, 0, 100}, 190},
      {"a jump over 1000 with A over 5000: x0.75", 200, 512, {5001, 1001, 0, 100}, 150},
      {"blocked over 600: x0.75", 200, 512, {0, 0, 601, 100}, 150},
      {"a jump of exactly 1000: x0.8", 200, 512, {5000, 1000, 0, 100}, 160},
      {"a jump over 500 with A over 1000: x0.8", 200, 512, {1001, 501, 0, 100}, 160},
      {"blocked over 400: x0.8", 200, 512, {0, 0, 401, 100}, 160},
      {"a rise with A over 5p: x0.85", 200, 512, {501, 1, 0, 100}, 170},
      {"blocked over 250: x0.85", 200, 512, {0, 0, 251, 100}, 170},
      {"A over 2p: x0.95", 200, 512, {201, 0, 0, 100}, 190},
      {"blocked over 120: x0.95", 200, 512, {0, 0, 121, 100}, 190},
      {"all quiet: x1.08 + 1", 200, 512, {50, 0, 39, 100}, 217},
      {"all quiet but near the cap: unchanged", 200, 210, {50, 0, 39, 100}, 200},
      {"A not below p: unchanged", 200, 512, {100, 0, 0, 100}, 200},
      {"blocked 40: unchanged", 200, 512, {50, 0, 40, 100}, 200},
      {"never below 5", 6, 512, {20000, 0, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StepTargetRate(c.target, c.cap, c.in), c.expected);
  }
}

}  // namespace
}  // namespace morvelta
