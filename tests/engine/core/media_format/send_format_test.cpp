/*
 * Checks that BuildSendFormat turns the stored codec and duration values, plus the caller's
 * picture size and sample rate, into a MediaFormat. Settings are written through ConfigKey first,
 * because the function takes them from the store and not as arguments. The cases cover absent,
 * out-of-range and text values, and a read with no key present.
 */
#include "engine/core/media_format/send_format.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

class SendFormatTest : public ConfigStoreTest {
 protected:
  // Stores `value`, or removes the value for nullopt.
  static void Store(const char* name, std::optional<int32_t> value) {
    // The key is opened anew on each call and goes out of scope before BuildSendFormat runs.
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
    if (value) {
      ASSERT_TRUE(key.SetValue(&*value, 4, ConfigKey::kNumber, name));
    } else {
      // The result is not checked, since the value may be absent already, as in the first case.
      key.DeleteValue(name);
    }
  }
};

TEST_F(SendFormatTest, AudioFollowsTheConfiguredCodecAndDuration) {
  struct Case {
    const char* name;
    std::optional<int32_t> codec;
    std::optional<int32_t> duration_ms;
    int rate;
    uint32_t tag;
    uint32_t block_bytes;
  };
  // At two bytes a sample, 90 ms at 8000 Hz is 720 samples or 1440 bytes. The GSM sizes are
  // multiples of 640: 200 ms at 22050 Hz is 8820 bytes and becomes 8960, which is 14 * 640.
  const Case cases[] = {
      {"nothing stored: G.723.1, usual block", std::nullopt, std::nullopt, 8000, 66, 1920},
      {"G.723.1 at 11025 Hz", 1, std::nullopt, 11025, 66, 2400},
      {"any non-zero codec is G.723.1", 7, 90, 8000, 66, 1440},
      {"GSM, 500 ms held to 360", 0, 500, 8000, 49, 5760},
      {"GSM, -1 is no duration", 0, -1, 8000, 49, 1920},
      {"GSM, -5 is a huge unsigned value", 0, -5, 8000, 49, 5760},
      {"GSM, 10 ms raised to 30", 0, 10, 8000, 49, 640},
      {"G.723.1, 10 ms raised to 30", std::nullopt, 10, 8000, 66, 480},
      {"GSM at 22050 Hz, 200 ms", 0, 200, 22050, 49, 8960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are set or removed in every round, so no case inherits a setting from the one
    // before.
    Store(config::kAudioCodec, c.codec);
    Store(config::kAudioBufferDurr, c.duration_ms);

    const MediaFormat format = BuildSendFormat(320, 240, c.rate);
    EXPECT_EQ(format.record_bytes, 28u);
    EXPECT_EQ(format.video_width, 320u);
    EXPECT_EQ(format.video_height, 240u);
    EXPECT_EQ(format.video_fourcc, kFourCcXc02);
    EXPECT_EQ(format.audio_rate_hz, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(format.audio_tag, c.tag);
    EXPECT_EQ(format.audio_block_bytes, c.block_bytes);
  }
}

TEST_F(SendFormatTest, ReadsWithoutCreatingTheKey) {
  const MediaFormat format = BuildSendFormat(640, 480, 8000);
  EXPECT_EQ(format.video_width, 640u);
  EXPECT_EQ(format.video_height, 480u);
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  EXPECT_FALSE(key.IsOpen());
}

TEST_F(SendFormatTest, TextValuesReadAsNumbers) {
  ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  ASSERT_TRUE(key.SetValue("0", 2, ConfigKey::kText, config::kAudioCodec));
  // The sizes count the final NUL: 2 for "0" and 4 for "100". As numbers they select GSM and 100
  // ms, which is 1600 bytes, raised to 1920 or 3 * 640.
  ASSERT_TRUE(key.SetValue("100", 4, ConfigKey::kText, config::kAudioBufferDurr));
  const MediaFormat format = BuildSendFormat(320, 240, 8000);
  EXPECT_EQ(format.audio_tag, kAudioTagGsm610);
  EXPECT_EQ(format.audio_block_bytes, 1920u);
}

}  // namespace
}  // namespace morvelta::testing
