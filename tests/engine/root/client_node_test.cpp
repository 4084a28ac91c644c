/*
 * Checks how the client root node turns the stored configuration into its own state and into the
 * ProcessSettings object it shares with the caller. The tests write values into the Client key
 * first, then construct the node, mostly call Start, and read the results back through the node,
 * its children or the store. The values must be stored before construction, because some are
 * already in effect before Start is called. The last test covers the device list formatter by
 * itself, without a store.
 */
#include "engine/root/client_node.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/render/describe_direct_draw.h"
#include "engine/session/broker_session.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

class ClientNodeTest : public ConfigStoreTest {
 protected:
  // Writes one 4-byte number into the Client key. A failed assertion here leaves only this helper,
  // so the calling test still runs on.
  static void StoreNumber(const char* name, int32_t value) {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, false, true);
    ASSERT_TRUE(key.SetValue(&value, 4, ConfigKey::kNumber, name));
  }
  static void StoreText(const char* name, const std::string& text) {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, false, true);
    // The extra byte stores the terminating NUL, so "-3" is written as 3 bytes.
    ASSERT_TRUE(
        key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name));
  }

  // The node writes its loaded values into this object, so the tests can inspect it after Start.
  // As a fixture member it outlives each test's local node.
  ProcessSettings settings_;
};

TEST_F(ClientNodeTest, FreshStoreGivesTheDefaults) {
  // Values the process held before must not survive a load.
  settings_.set_saturation(1);
  // The preset 1, 7 and 5 all differ from the expected 120, 1 and 0, so a load that skipped absent
  // values would be noticed.
  settings_.set_lmode(7);
  settings_.set_disable_direct(5);

  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  EXPECT_EQ(root.name(), "Client");
  EXPECT_EQ(root.Start(), 0);  // no playback device stored
  EXPECT_EQ(root.self_x(), -1);
  EXPECT_EQ(root.self_y(), -1);
  EXPECT_EQ(root.my_color(), 0x8000);
  EXPECT_EQ(root.font_size(), 4);
  EXPECT_FALSE(root.precise_scaling());
  EXPECT_FALSE(root.disable_direct());
  EXPECT_FALSE(root.disable_screen_saver());
  EXPECT_EQ(settings_.saturation(), 120);
  EXPECT_EQ(settings_.lmode(), 1);
  EXPECT_EQ(settings_.disable_direct(), 0);
  // The virtual backend's outputs, as the capture lists are collected.
  EXPECT_EQ(root.device_list(ClientNode::kAudioRenderList), " Default \n speaker \n");
  // The load creates the Client key.
  EXPECT_TRUE(ConfigKey(ConfigKey::kCurrentUser, config::kKeyClient, true, false).IsOpen());
}

TEST_F(ClientNodeTest, TheSessionReportsTheDisplayDescription) {
  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  root.Start();
  ASSERT_NE(root.session(), nullptr);
  EXPECT_EQ(root.session()->direct_x_text(), DescribeDirectDraw());
  // The comparison above would also hold for two empty texts; this fragment makes sure that there
  // is a real description.
  EXPECT_NE(root.session()->direct_x_text().find("DX NOT USED BECAUSE"), std::string::npos);
}

TEST_F(ClientNodeTest, StoredSettingsLoad) {
  StoreNumber(config::kSelfX, 10);
  StoreText(config::kSelfY, "-3");  // a number stored as text reads as that number
  StoreNumber(config::kMyColor, 0x123456);
  StoreNumber(config::kFontSize, 9);
  StoreNumber(config::kPreciseScaling, 5);  // any non-zero value is on
  StoreNumber(config::kDisableDirect, 2);
  StoreNumber(config::kDisableScreenSaver, 0);
  StoreNumber(config::kSaturation, 90);
  StoreNumber(config::kLMode, 3);

  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  root.Start();
  EXPECT_EQ(root.self_x(), 10);
  EXPECT_EQ(root.self_y(), -3);
  EXPECT_EQ(root.my_color(), 0x123456);
  EXPECT_EQ(root.font_size(), 9);
  EXPECT_TRUE(root.precise_scaling());
  EXPECT_TRUE(root.disable_direct());
  EXPECT_FALSE(root.disable_screen_saver());
  EXPECT_EQ(settings_.saturation(), 90);
  EXPECT_EQ(settings_.lmode(), 3);
  EXPECT_EQ(settings_.disable_direct(), 1);  // the node's boolean, not the stored 2
}

TEST_F(ClientNodeTest, UnreadableValuesFallBackToTheDefaults) {
  // Both values exist in the store but hold no number, so this covers failed conversion, as
  // opposed to the absent values of the fresh store.
  StoreText(config::kSaturation, "vivid");
  StoreText(config::kFontSize, "");
  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  root.Start();
  EXPECT_EQ(settings_.saturation(), 120);
  EXPECT_EQ(root.font_size(), 4);
}

TEST_F(ClientNodeTest, RootCommandsLoadAndSaveClientValues) {
  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  kx::Variant text = kx::Variant::Bstr("de");
  EXPECT_EQ(root.Process(kOpSaveValue, config::kLocale, &text), kNodeDone);
  // The variant starts as a different string, so the "de" compared below can only come from the
  // store.
  kx::Variant read = kx::Variant::Bstr("");
  EXPECT_EQ(root.Process(kOpLoadValue, config::kLocale, &read), kNodeDone);
  EXPECT_EQ(read, kx::Variant::Bstr("de"));

  // A missing value is still "done" and leaves the variant as it came.
  kx::Variant missing = kx::Variant::I4(77);
  EXPECT_EQ(root.Process(kOpLoadValue, "NoSuchValue", &missing), kNodeDone);
  EXPECT_EQ(missing, kx::Variant::I4(77));

  struct Case {
    int op;
    bool with_value;
    int result;
  };
  // The first four cases pass a value, so only the operation can be the reason for the refusal.
  // The last two use operations that work above, so only the null value can be.
  const Case cases[] = {
      {kOpSet, true, kNodeUnknownCommand},     {kOpGet, true, kNodeUnknownCommand},
      {kOpExecute, true, kNodeUnknownCommand}, {5, true, kNodeUnknownCommand},
      {kOpLoadValue, false, kNodeBadArgument}, {kOpSaveValue, false, kNodeBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << (c.with_value ? "" : " without value"));
    // Made anew for each case, so a command that changed it could not influence the next one.
    kx::Variant value = kx::Variant::I4(1);
    EXPECT_EQ(root.Process(c.op, config::kLocale, c.with_value ? &value : nullptr), c.result);
  }
}

TEST_F(ClientNodeTest, TheSendersDeviceListsAreCollectedAndReported) {
  // The test environment's virtual sound devices and synthetic camera.
  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  // Start has not been called here: the capture lists are already filled when the constructor
  // returns.
  EXPECT_EQ(root.device_list(ClientNode::kAudioCaptureList), " Default \n mic \n");
  EXPECT_EQ(root.device_list(ClientNode::kVideoCaptureList), " Test Camera \n");
  ASSERT_NE(root.sender(), nullptr);
  ASSERT_NE(root.media_session(), nullptr);
  EXPECT_EQ(root.FindChild("Sender"), root.sender());
  // The sender reaches the session through the root's media session.
  EXPECT_EQ(root.media_session()->GetOtherName(), "");
}

TEST_F(ClientNodeTest, TheSendersSettingsAreSavedInTheClientKey) {
  StoreNumber("Bandwidth", 4096);  // out of range: the default
  StoreNumber("FPSRate", 12);
  {
    // The inner scope destroys the node before the key is read, so the check sees what the node
    // leaves behind in the store. The rate of 12 is accepted as it is, while 4096 is replaced by
    // 512, not cut to the nearest limit.
    ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
    EXPECT_EQ(root.sender()->bandwidth_kbps(), 512);
    EXPECT_EQ(root.sender()->fps_rate(), 12);
  }
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, true, false);
  int32_t bandwidth = 0;
  // A positive result means that a value was read; the assertion stops the test before an unread
  // zero could be compared.
  ASSERT_GT(key.GetValue(&bandwidth, 4, ConfigKey::kNumber, "Bandwidth"), 0);
  EXPECT_EQ(bandwidth, 512);
}

TEST_F(ClientNodeTest, TheStoredPlaybackDeviceAndVolumeReachTheReceivers) {
  StoreText(config::kRenderAudioName, "speaker");
  StoreNumber(config::kRenderAudioVolume, 1000);
  ClientNode root(ConfigKey::kDefaultRootName, nullptr, settings_);
  // With a device name stored, Start returns this flag where the fresh store gave 0.
  EXPECT_EQ(root.Start(), KXF_PLAYBACK_DEVICE);
  ASSERT_NE(root.receivers(), nullptr);
  EXPECT_EQ(root.FindChild("Receivers"), root.receivers());
  EXPECT_EQ(root.receivers()->render_audio_name(), "speaker");
  // Zeroed first, so the 1000 below must have been written by GetFlags.
  KXFlags flags{};
  root.GetFlags(&flags);
  EXPECT_EQ(flags.RenderAudioVolume, 1000);  // read back from the playback node
}

TEST(FormatDeviceListTest, OneLinePerNameAndWholeLinesOnly) {
  // Anything but an array gives no text, even a single string that could be a name.
  EXPECT_EQ(FormatDeviceList(kx::Variant()), "");
  EXPECT_EQ(FormatDeviceList(kx::Variant::Bstr("Camera")), "");
  // Elements that are not strings are skipped, so the 3 leaves no line. An empty name still gets
  // one: a space before, a space after and the newline.
  EXPECT_EQ(FormatDeviceList(kx::Variant::Array(
                {kx::Variant::Bstr("Camera"), kx::Variant::I4(3), kx::Variant::Bstr("")})),
            " Camera \n  \n");

  // A 1020-character line and an empty name's three fill the text; "x" needs four more.
  const std::string long_name(1017, 'n');
  const std::string text = FormatDeviceList(kx::Variant::Array(
      {kx::Variant::Bstr(long_name), kx::Variant::Bstr(""), kx::Variant::Bstr("x")}));
  EXPECT_EQ(text, " " + long_name + " \n  \n");
  // 1017 + 3 is 1020, and the empty name's 3 make 1023, exactly the limit. A line that just fits
  // is therefore kept, and "x", which would reach 1027, is dropped whole and not cut.
  EXPECT_EQ(text.size(), ClientNode::kMaxDeviceListChars);
}

}  // namespace
}  // namespace morvelta::testing
