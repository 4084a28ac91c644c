/*
 * Checks the in-memory settings object on one thread: the values it starts with, the byte limits
 * of its two texts and the number form of its bicubic flag. Every test builds its own
 * ProcessSettings, so no value passes from one test to another.
 */
#include "engine/core/process/process_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

TEST(ProcessSettingsTest, StartsWithTheDefaults) {
  const ProcessSettings settings;
  EXPECT_EQ(settings.disable_direct(), 0);
  EXPECT_EQ(settings.force_bicubic(), 0);
  EXPECT_EQ(settings.saturation(), 120);
  EXPECT_EQ(settings.lmode(), 1);
  EXPECT_EQ(settings.track_sink().callback, nullptr);
  EXPECT_EQ(settings.track_sink().user, nullptr);
  EXPECT_EQ(settings.app_name(), "");
  EXPECT_EQ(settings.client_version(), "");
}

TEST(ProcessSettingsTest, TextsAreCutAtTheirLimits) {
  struct Case {
    const char* name;
    std::string text;
    std::string app_name;        // at most 259 bytes
    std::string client_version;  // at most 263 bytes
  };
  const std::string a259(259, 'a');
  // One text goes to both setters, so a value between the two limits shows which limit each one
  // uses.
  const std::string a263(263, 'a');
  // "é" is two bytes: a cut between them would leave half a character.
  const std::string split = std::string(258, 'a') + "\xC3\xA9" + std::string(10, 'b');
  // The split text has 258 + 2 + 10 = 270 bytes. A cut at 259 would fall inside the two-byte
  // character, so the app name drops it whole and ends at 258. The client version keeps 263 bytes:
  // the 258 letters, the whole character and three of the b's.
  const Case cases[] = {
      {"short", "Brisvane", "Brisvane", "Brisvane"},
      {"259", a259, a259, a259},
      {"300", std::string(300, 'a'), a259, a263},
      {"character across the cut", split, std::string(258, 'a'), split.substr(0, 263)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSettings settings;
    settings.SetAppName(c.text.c_str());
    settings.SetClientVersion(c.text.c_str());
    EXPECT_EQ(settings.app_name(), c.app_name);
    EXPECT_EQ(settings.client_version(), c.client_version);
  }
  ProcessSettings settings;
  settings.SetAppName("x");
  // A null text clears the stored name instead of leaving "x" in place.
  settings.SetAppName(nullptr);
  EXPECT_EQ(settings.app_name(), "");
}

TEST(ProcessSettingsTest, ForceBicubicIsZeroOrOne) {
  ProcessSettings settings;
  settings.set_force_bicubic(true);
  EXPECT_EQ(settings.force_bicubic(), 1);
  settings.set_force_bicubic(false);
  EXPECT_EQ(settings.force_bicubic(), 0);
}

}  // namespace
}  // namespace morvelta
