// TKXCore's Start and Stop against FakeEngine: the exact order of the exports, what Start
// reads (the capture format from the store, flags, history, servers, skin) and what Stop
// writes back, the refused starts, the not-started answer of every operation, and the media
// tap's handler records.

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "client/components/common/module_info.h"
#include "client/components/core/core_constants.h"
#include "platform/registry/reg_key.h"
#include "tests/client/core/core_fixture.h"

namespace brisvane::testing {
namespace {

// StoreFormat writes under this key of the current user's hive. The part after Software,
// Morvelta\Brisvane, is the same string that Start is expected to pass to KXInitialize.
constexpr char kConfigurationKey[] = "Software\\Morvelta\\Brisvane\\Current configuration";

class CoreStart : public CoreFixture {
 protected:
  // Read from the running module's own file, so the expected strings follow the build's version
  // instead of a number written into the tests.
  std::string Version() { return GetFileVersionString(GetModulePath()).toStdString(); }

  // Puts raw bytes into the "Format" value with whatever type the caller names, so the bytes must
  // already have the layout of that type. The ASSERTs only leave this helper, so callers wrap it
  // in ASSERT_NO_FATAL_FAILURE to end the test as well. It has to run before Start, which is when
  // the format is read.
  void StoreFormat(uint32_t type, std::vector<uint8_t> data) {
    kx::RegKey key;
    ASSERT_EQ(kx::RegKey::Open(kx::Hive::kCurrentUser, kConfigurationKey, false, true, &key),
              kx::RegStatus::kOk);
    ASSERT_EQ(key.SetValue("Format", type, data), kx::RegStatus::kOk);
  }
};

TEST_F(CoreStart, StartAndStopCallTheExportsInOrder) {
  std::vector<std::string> log;
  RecordingListener listener(log);
  core_->RegisterClient(&listener);
  // The engine hook writes into the same log as the listener, which makes the order of an engine
  // call and a notification comparable.
  engine_.OnCall("KXInitialize", [&] { log.push_back("engine"); });
  core_->Start("TEST:1", "127.0.0.1", "5050", "");
  ASSERT_TRUE(core_->Started());
  EXPECT_EQ(info_.Version.toStdString(), Version());
  // The comparison takes in the whole list, so an extra, missing or moved call fails. With no
  // "Format" stored the sender gets 320, 240 and 8000, and with no handler assigned the tap is set
  // to null.
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{
                                 "KXInterfaceGetVersion(\"tkxcore-test\", \"" + Version() + "\")",
                                 "KXInitialize(flags, host, \"Morvelta\\Brisvane\")",
                                 "KXStartSender(h, 320, 240, 8000)",
                                 "KXProcess(h, 1, \"Sender\\Render\\GetCapability\", EMPTY)",
                                 "KXSetServer(h, \"TEST:1\", \"127.0.0.1\", \"5050\")",
                                 "KXGetServers(h, 127, entries, marker)",
                                 "KXGetSkinName(h, name)",
                                 "KXGetFlags(h, flags)",
                                 "KXForceBicubic(h, 0)",
                                 "KXSetDisableDirect(h, 0)",
                                 "KXGetHistory(h, entries)",
                                 "KXGetDefaultServer(h, name)",
                                 "KXSetManualPort(0, 1)",
                                 "KXSetTrackCallBack(h, null, null)",
                             }));
  // The listeners hear of the engine last.
  EXPECT_EQ(log, (std::vector<std::string>{"engine", "CoreStarted"}));
  // The port text "5050" given to Start comes back as a number.
  EXPECT_EQ(core_->DefaultPort(), 5050);
  EXPECT_EQ(core_->EchoState(), 1);

  // Both records are emptied so that what follows shows the work of Stop alone.
  engine_.ClearCalls();
  log.clear();
  // Shows that the tap is already off when the listeners are told of the stop.
  engine_.OnCall("KXSetTrackCallBack", [&] { log.push_back("tap off"); });
  core_->Stop();
  EXPECT_FALSE(core_->Started());
  // The history is empty here, so ten empty entries go out. The state is written back while the
  // handle still exists, and KXRelease must stay last because every call before it uses that
  // handle.
  EXPECT_EQ(engine_.Calls(),
            (std::vector<std::string>{
                "KXSetTrackCallBack(h, null, null)",
                "KXStopSender(h)",
                "KXSetHistory(h, [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\"])",
                "KXSetFlags(h, flags)",
                "KXSetSkinName(h, \"\")",
                "KXRelease(h)",
            }));
  EXPECT_EQ(log, (std::vector<std::string>{"tap off", "CoreStopping"}));
  // Once only.
  engine_.ClearCalls();
  // A second Stop must not touch the handle that the first one released.
  core_->Stop();
  EXPECT_TRUE(engine_.Calls().empty());
}

// The store's "Format": width / 8, height / 8 and a rate code; a DWORD, or the decimal text a
// first start's copy from the installer's settings makes of it.
TEST_F(CoreStart, TheCaptureFormatComesFromTheStore) {
  // The three bytes of format are width / 8, height / 8 and the rate code, and nullopt leaves the
  // value out of the store. The other numbers are what the sender must be started with.
  struct Case {
    const char* name;
    std::optional<std::array<uint8_t, 3>> format;
    int width, height, rate;
  };
  // Taking 30, 40, 1: 30 * 8 = 240 wide, 40 * 8 = 320 high, and code 1 is 11025. One side that is
  // too small drops the whole format: 40, 14, 2 also loses its valid width and its rate of 22050.
  // An unknown code such as 7 falls back to 8000 but keeps the size, 20 * 8 by 15 * 8.
  const Case cases[] = {
      {"none stored", std::nullopt, 320, 240, 8000},
      {"30 x 40 at code 1", std::array<uint8_t, 3>{30, 40, 1}, 240, 320, 11025},
      {"19 is not above 19", std::array<uint8_t, 3>{19, 15, 0}, 320, 240, 8000},
      {"14 is not above 14", std::array<uint8_t, 3>{40, 14, 2}, 320, 240, 8000},
      {"the smallest taken", std::array<uint8_t, 3>{20, 15, 7}, 160, 120, 8000},
      {"code 2", std::array<uint8_t, 3>{80, 60, 2}, 640, 480, 22050},
  };
  // Both stored forms must lead to the same capture format, so each case runs once per form.
  for (const bool as_text : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (as_text ? " as text" : " as a DWORD"));
      // The old core goes before the store is switched, so whatever it writes while stopping
      // cannot land in the next case's store. Each case and form has a database name of its own,
      // which keeps a "Format" from an earlier round out of the "none stored" case.
      core_.reset();
      kx::Registry::Reset();
      ::setenv("MORVELTA_HKCU_DB", (store_.path() + "/" + c.name + std::to_string(as_text)).c_str(),
               1);
      kx::Registry::Reset();
      if (c.format) {
        // Width is in the low byte, height in the next, the code in the third. For 30, 40, 1 this
        // gives 30 + 40 * 256 + 1 * 65536 = 75806.
        const uint32_t word = (*c.format)[0] | (*c.format)[1] << 8 | (*c.format)[2] << 16;
        if (as_text) {
          // The text form holds the same number in decimal, "75806" for the second case, and is
          // stored without a terminating zero.
          const std::string text = std::to_string(word);
          ASSERT_NO_FATAL_FAILURE(
              StoreFormat(kx::kRegSz, std::vector<uint8_t>(text.begin(), text.end())));
        } else {
          // A DWORD is stored low byte first, and its top byte is unused and zero.
          ASSERT_NO_FATAL_FAILURE(StoreFormat(
              kx::kRegDword, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), 0}));
        }
      }
      core_ = std::make_unique<TKXCore>(engine_);
      core_->SetApplicationInfo(&info_);
      // The fake engine is shared by all rounds, so the calls of the previous core, its stop
      // included, must be cleared before this start is checked.
      engine_.ClearCalls();
      core_->Start("", "", "", "");
      EXPECT_EQ(engine_.CallsOf("KXStartSender"),
                (std::vector<std::string>{"KXStartSender(h, " + std::to_string(c.width) + ", " +
                                          std::to_string(c.height) + ", " + std::to_string(c.rate) +
                                          ")"}));
      // The accessors must agree with what the sender was given, not just the engine call.
      EXPECT_EQ(core_->CaptureWidth(), c.width);
      EXPECT_EQ(core_->CaptureHeight(), c.height);
      EXPECT_EQ(core_->CaptureAudioRate(), c.rate);
    }
  }
  // A text that is no number counts as 0.
  core_.reset();
  // This overwrites the last round's value, the text for 640 x 480, in the same store. A result of
  // 320 therefore comes from the new text: 0 gives a width byte of 0, which is not above 19, so
  // the defaults apply.
  ASSERT_NO_FATAL_FAILURE(StoreFormat(kx::kRegSz, {'w', 'i', 'd', 'e'}));
  core_ = std::make_unique<TKXCore>(engine_);
  core_->SetApplicationInfo(&info_);
  core_->Start("", "", "", "");
  EXPECT_EQ(core_->CaptureWidth(), 320);
}

// History: the first nine non-empty entries in; at Stop the list back in order, then empty
// entries up to ten.
TEST_F(CoreStart, HistoryGoesInAndOut) {
  // Ten slots come from the engine and eight names are expected: the empty second slot is dropped,
  // and "i" in the tenth slot is not taken.
  engine_.history = {"a", "", "b", "c", "d", "e", "f", "g", "h", "i"};
  ASSERT_NO_FATAL_FAILURE(StartCore());
  EXPECT_EQ(core_->History(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  // History() gives access to the core's own list, so assigning to it changes what Stop sends.
  core_->History() = {"x", "y", "z"};
  core_->Stop();
  EXPECT_EQ(engine_.set_history,
            (std::vector<std::string>{"x", "y", "z", "", "", "", "", "", "", ""}));
  // Past nine: the tenth stays empty.
  ASSERT_NO_FATAL_FAILURE(StartCore());
  // Twelve entries are more than Stop writes. Index 8 is the ninth and last one used, and index 9
  // must still be empty.
  core_->History().assign(12, "n");
  core_->Stop();
  EXPECT_EQ(engine_.set_history[8], "n");
  EXPECT_EQ(engine_.set_history[9], "");
}

// Start reads only the named fields of the flags record (the fake fills every other byte with
// 0xAB); Stop sends a zeroed record with only those fields set.
TEST_F(CoreStart, FlagsGoInAndOut) {
  // These are the values the fake hands out through KXGetFlags. LMode is the field behind
  // Jitter(), and the five fields from FontSize to Saturation reach int1 to int5 of aFlags() in
  // that order.
  engine_.flags.PreciseScaling = 1;
  engine_.flags.DisableDirect = 1;
  engine_.flags.FontSize = 2;
  engine_.flags.SelfX = 30;
  engine_.flags.SelfY = 40;
  engine_.flags.MyColor = 0xFF00;
  engine_.flags.Saturation = 120;
  engine_.flags.RenderAudioVolume = 32768;
  engine_.flags.DisableScreenSaver = 1;
  engine_.flags.LMode = 1;
  core_->Start("", "", "", "");
  EXPECT_TRUE(core_->QualityScale());
  EXPECT_TRUE(core_->DisableDirect());
  EXPECT_TRUE(core_->DisableScreenSaver());
  EXPECT_TRUE(core_->Jitter());
  EXPECT_EQ(core_->aFlags().int1, 2);
  EXPECT_EQ(core_->aFlags().int2, 30);
  EXPECT_EQ(core_->aFlags().int3, 40);
  EXPECT_EQ(core_->aFlags().int4, 0xFF00);
  EXPECT_EQ(core_->aFlags().int5, 120);
  // The engine's volume of 32768 reads as 50 here, and the unchanged setting must go back as 32768
  // below.
  EXPECT_EQ(core_->PlayVolume(), 50);
  // The two through their setters, the jitter mode not.
  EXPECT_EQ(engine_.CallsOf("KXForceBicubic"), (std::vector<std::string>{"KXForceBicubic(h, 1)"}));
  EXPECT_EQ(engine_.CallsOf("KXSetDisableDirect"),
            (std::vector<std::string>{"KXSetDisableDirect(h, 1)"}));
  // The jitter mode is taken over from the record without a call to the engine.
  EXPECT_TRUE(engine_.CallsOf("KXSetJitter").empty());

  // One field and one mode are changed after the start, so Stop has to send the current values and
  // not a copy of what it read.
  core_->aFlags().int2 = 31;
  core_->SetJitter(false);
  core_->Stop();
  // An ASSERT, because the comparison below dereferences the optional.
  ASSERT_TRUE(engine_.set_flags.has_value());
  // LMode is left at 0 on purpose, since SetJitter(false) turned it off.
  KXFlags expected{};
  expected.PreciseScaling = 1;
  expected.DisableDirect = 1;
  expected.FontSize = 2;
  expected.SelfX = 31;
  expected.SelfY = 40;
  expected.MyColor = 0xFF00;
  expected.Saturation = 120;
  expected.RenderAudioVolume = 32768;
  expected.DisableScreenSaver = 1;
  // Comparing the whole record also catches any 0xAB byte carried over from the one that was read.
  EXPECT_EQ(std::memcmp(&*engine_.set_flags, &expected, sizeof expected), 0);
}

TEST_F(CoreStart, ServersSkinAndDefaultServer) {
  const std::string skin = store_.path() + "/blue.skin";
  // The skin file has to exist, because Start drops a skin name whose file is missing, as the
  // second half of this test shows.
  std::ofstream(skin) << "skin";
  engine_.skin_name = skin;
  // The repeated "TEST:1" must appear once in ServerList(), and the indexes below count in that
  // shortened list.
  engine_.servers = {"DEMO:1", "TEST:1", "TEST:1"};
  engine_.default_server = "test:1";
  const std::string list = store_.path() + "/servers.ini";
  std::ofstream(list) << "[servers]";
  // The list file exists, so it takes the place of the address and port: KXSetServer gets its path
  // and null.
  core_->Start("TEST:1", "127.0.0.1", "5050", list);
  EXPECT_EQ(engine_.CallsOf("KXSetServer"),
            (std::vector<std::string>{"KXSetServer(h, \"TEST:1\", \"" + list + "\", null)"}));
  EXPECT_EQ(core_->ServerList(), (std::vector<std::string>{"DEMO:1", "TEST:1"}));
  // Index 1 is "TEST:1", the server named in Start. It becomes current without a call to
  // KXSetCurrentServer.
  EXPECT_EQ(core_->CurrentServer(), 1);
  EXPECT_TRUE(engine_.CallsOf("KXSetCurrentServer").empty());
  // Found ignoring case.
  EXPECT_EQ(core_->DefaultServer(), 1);
  EXPECT_TRUE(core_->DefaultServerExist());
  EXPECT_EQ(core_->SkinName(), QFile::decodeName(skin.c_str()));
  core_->Stop();
  EXPECT_EQ(engine_.CallsOf("KXSetSkinName"),
            (std::vector<std::string>{"KXSetSkinName(h, \"" + skin + "\")"}));

  // A skin that is not there, a list file that is not there, no default server.
  engine_.skin_name = store_.path() + "/gone.skin";
  engine_.default_server = "";
  engine_.ClearCalls();
  core_->Start("TEST:1", "", "", store_.path() + "/missing.ini");
  // With no address, no port and no list file on disk, KXSetServer is not called at all.
  EXPECT_TRUE(engine_.CallsOf("KXSetServer").empty());
  EXPECT_TRUE(core_->SkinName().isEmpty());
  // An index of -1 means that no default server is known.
  EXPECT_EQ(core_->DefaultServer(), -1);
  EXPECT_FALSE(core_->DefaultServerExist());
}

TEST_F(CoreStart, AnotherInterfaceVersionStartsNothing) {
  std::vector<std::string> log;
  RecordingListener listener(log);
  core_->RegisterClient(&listener);
  // One above the expected number is enough to refuse the start, although the interface is newer.
  engine_.SetResult("KXInterfaceGetVersion", KX_INTERFACE_VERSION + 1);
  core_->Start("", "", "", "");
  EXPECT_FALSE(core_->Started());
  EXPECT_EQ(events_, (std::vector<std::string>{"Warning(0)"}));
  // Only the version query was made, so KXInitialize is not reached, and the listeners hear
  // nothing.
  EXPECT_EQ(engine_.Calls().size(), 1u);
  EXPECT_TRUE(log.empty());
}

// A null handle ends the start as a version mismatch does, as a fatal error.
TEST_F(CoreStart, ANullHandleStartsNothing) {
  engine_.FailInitialize();
  core_->Start("", "", "", "");
  EXPECT_FALSE(core_->Started());
  EXPECT_EQ(events_, (std::vector<std::string>{"Warning(6)"}));
  // The version query and KXInitialize, and nothing after them that would use the null handle.
  EXPECT_EQ(engine_.Calls().size(), 2u);
  engine_.ClearCalls();
  // The destructor must not stop or release an engine that never started.
  core_.reset();
  EXPECT_TRUE(engine_.Calls().empty());
}

TEST_F(CoreStart, NothingStartsWithoutApplicationInfo) {
  // The check on the application info comes before the first engine call, so not even the version
  // is asked for.
  core_->SetApplicationInfo(nullptr);
  core_->Start("", "", "", "");
  EXPECT_FALSE(core_->Started());
  EXPECT_TRUE(engine_.Calls().empty());
}

// Before Start and after Stop every operation answers its default and calls nothing.
TEST_F(CoreStart, EveryOperationWithoutTheEngine) {
  std::vector<std::string> log;
  RecordingPanel panel(log);
  struct Op {
    const char* name;
    std::function<void(TKXCore&)> run;
  };
  // Each entry runs twice on a core without an engine, before Start and after Stop, and must give
  // the same answers both times. New operations that reach the engine belong in this table.
  const Op ops[] = {
      {"Process",
       [](TKXCore& c) {
         kx::Variant v;
         EXPECT_EQ(c.Process(1, "Sender\\FPSRate", &v), 4);
       }},
      {"FPSRate", [](TKXCore& c) { EXPECT_EQ(c.FPSRate(), 32); }},
      {"OutBandwidth", [](TKXCore& c) { EXPECT_EQ(c.OutBandwidth(), 512); }},
      {"InBandwidth", [](TKXCore& c) { EXPECT_EQ(c.InBandwidth(), 512); }},
      {"GetNetType", [](TKXCore& c) { EXPECT_EQ(c.GetNetType(), 0); }},
      {"RunAtStartup", [](TKXCore& c) { EXPECT_FALSE(c.RunAtStartup()); }},
      {"GetTraffic",
       [](TKXCore& c) {
         // Starting from 7 shows that the zeros are written by GetTraffic and were not there
         // already.
         int sent = 7, received = 7;
         c.GetTraffic(&sent, &received);
         EXPECT_EQ(sent, 0);
         EXPECT_EQ(received, 0);
       }},
      {"Login",
       [](TKXCore& c) {
         EXPECT_FALSE(c.Login("alice", "password", false));
         EXPECT_FALSE(c.LoggingIn());
       }},
      {"CurrentPort", [](TKXCore& c) { EXPECT_EQ(c.CurrentPort(), -1); }},
      {"GetProperty", [](TKXCore& c) { EXPECT_EQ(c.GetProperty("skin_url"), ""); }},
      {"GetOtherID", [](TKXCore& c) { EXPECT_EQ(c.GetOtherID(), ""); }},
      {"BookRequestList", [](TKXCore& c) { EXPECT_EQ(c.BookRequestList(KXL_BOOK), 0); }},
      {"BookSearch", [](TKXCore& c) { EXPECT_EQ(c.BookSearch("x"), 0); }},
      {"RejectCall", [](TKXCore& c) { EXPECT_EQ(c.RejectCall(), -1); }},
      {"BwtStart", [](TKXCore& c) { EXPECT_EQ(c.BwtStart(nullptr), 4); }},
      {"BwtGet",
       [](TKXCore& c) {
         NetworkTestRecord record{};
         EXPECT_EQ(c.BwtGet(&record, 0), 1);
       }},
      {"GetMyFormat",
       [](TKXCore& c) {
         const TMediaFormat f = c.GetMyFormat();
         EXPECT_EQ(f.width, 320);
         EXPECT_EQ(f.audio_block_bytes, 1920);
       }},
      {"NetQuality", [](TKXCore& c) { EXPECT_EQ(c.NetQuality(), 4); }},
      {"ConnectReceiver", [&](TKXCore& c) { EXPECT_TRUE(c.ConnectReceiver(&panel)); }},
      {"StartTestPlayback", [](TKXCore& c) { EXPECT_TRUE(c.StartTestPlayback()); }},
      {"ReadUserInfo",
       [](TKXCore& c) {
         TUserInfo info;
         EXPECT_FALSE(c.ReadUserInfo("bob", &info));
       }},
      {"GetReceiverState",
       [](TKXCore& c) {
         // The name starts non-empty to show that it is cleared as well as the state being 0.
         std::string name = "x";
         EXPECT_EQ(c.GetReceiverState(1, &name), 0);
         EXPECT_EQ(name, "");
       }},
      {"setters and commands",
       [](TKXCore& c) {
         // Most of these have no answer to check. What counts is the loop's test that the engine
         // was not called.
         c.SetFPSRate(10);
         c.SetOutBandwidth(100);
         c.SetInBandwidth(100);
         c.SetPlayVolume(50);
         c.SetSendAudio(true);
         c.SetSendVideo(true);
         c.SetQualityScale(true);
         c.SetDisableDirect(true);
         c.SetJitter(true);
         c.SetCurrentAudioRender(0);
         c.SetCurrentServer(0);
         c.SetCurrentPort(5000);
         c.SetNetType(9);
         c.SetAutoLogin(amEnabled);
         c.SetRunAtStartup(true);
         c.SetOnNotifyTrack([](TKXCore&, int32_t, int32_t, const uint8_t*, const char*) {});
         c.Logout();
         c.Call("bob", "", ctPrivate);
         c.AcceptCall(false);
         c.Hangup();
         c.Invite("bob");
         c.SendChatMessage("hi");
         c.SendCommand("x", "bob");
         c.SetEchoMode(1);
         c.QueryUserStatus("bob");
         bool audio = false, video = false;
         c.ConnectSender(&audio, &video);
         c.DisconnectSender();
         c.DisconnectReceiver();
         c.QueryKey();
         c.SetSaturation(1);
         c.LoadAudioRenderDevices();
         c.StopTestPlayback();
         c.PrepareAudio();
         c.SetServer("TEST:1", "127.0.0.1", "5050", "");
         c.SelectDefaultServer();
         c.UseDefaultPort();
         c.GetProxySettings();
         c.SetProxySettings();
         EXPECT_EQ(c.GetProxyNetMode(), -1);
         c.SetProxyNetMode();
         c.SetProxyDialog(nullptr);
         c.ProxyDialogEnd(0);
         c.BwtStop();
         c.SetBwtWizard(true);
         c.WriteSetting("X", kx::Variant::I4(1));
         kx::Variant v;
         c.ReadSetting("X", true, &v);
         // A setting read without the engine comes back as an empty string variant, not as an
         // untouched one.
         EXPECT_EQ(v, kx::Variant::Bstr(""));
         c.SetProperty("a", "b");
         c.LoadUserList(KXL_BOOK);
       }},
  };
  for (const bool after_stop : {false, true}) {
    if (after_stop) {
      ASSERT_NO_FATAL_FAILURE(StartCore());
      core_->Stop();
    }
    // Drops the calls made by StartCore and Stop, which would otherwise be blamed on the first
    // operation.
    engine_.ClearCalls();
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + (after_stop ? " after Stop" : " before Start"));
      op.run(*core_);
      // The streamed front() is evaluated only when the expectation fails, so it is not reached on
      // an empty list.
      EXPECT_TRUE(engine_.Calls().empty()) << engine_.Calls().front();
      // Keeps one operation's stray call from failing the operations after it too.
      engine_.ClearCalls();
    }
  }
}

// Each assignment of OnNotifyTrack installs a record of its own; the records stay valid until
// Stop (an engine thread may still be inside an old one), and Stop removes the tap first.
TEST_F(CoreStart, TheMediaTapInstallsOneRecordPerHandler) {
  std::vector<std::string> seen;
  // A handler assigned before Start is only remembered, and Start installs it once there is a
  // handle.
  core_->SetOnNotifyTrack(
      [&](TKXCore&, int32_t track, int32_t size, const uint8_t* data, const char* id) {
        seen.push_back("first " + std::to_string(track) + " " + std::to_string(size) + " " +
                       std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) +
                       " " + id);
      });
  EXPECT_TRUE(engine_.Calls().empty());
  ASSERT_NO_FATAL_FAILURE(StartCore());
  ASSERT_NE(engine_.TrackCallback(), nullptr);
  // The callback and the first record are kept so that a late packet can be delivered by hand
  // after the handler has been replaced.
  const KXTrackCallBack callback = engine_.TrackCallback();
  void* const first = engine_.TrackUser();
  const uint8_t packet[] = {'a', 'b', 'c'};
  EXPECT_TRUE(engine_.Tap(KXP_VIDEO, 3, packet, "Sender"));

  core_->SetOnNotifyTrack([&](TKXCore&, int32_t track, int32_t, const uint8_t*, const char* id) {
    seen.push_back("second " + std::to_string(track) + " " + id);
  });
  // The replacement is a single call that puts the new record in directly, without setting the tap
  // to null in between.
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{"KXSetTrackCallBack(h, callback, user)"}));
  void* const second = engine_.TrackUser();
  // Different user pointers prove that the second handler got a new record and the first was not
  // overwritten.
  EXPECT_NE(second, first);
  EXPECT_TRUE(engine_.Tap(KXP_AUDIO, 0, nullptr, "bob>"));
  // A packet still on its way through the old record.
  callback(first, KXP_CONTROL, 3, packet, "bob>");

  core_->SetOnNotifyTrack(nullptr);
  EXPECT_EQ(engine_.CallsOf("KXSetTrackCallBack").back(), "KXSetTrackCallBack(h, null, null)");
  // With the tap off the fake has nothing to call, so this packet must leave no entry in seen.
  EXPECT_FALSE(engine_.Tap(KXP_AUDIO, 0, nullptr, "bob>"));
  // The last entry is the late packet: it reached the first handler, with its data intact,
  // although the second was already installed.
  EXPECT_EQ(seen, (std::vector<std::string>{"first 2 3 abc Sender", "second 1 bob>",
                                            "first 255 3 abc bob>"}));

  // A handler is installed again so that Stop has a live tap to remove, and that removal must be
  // its first call.
  core_->SetOnNotifyTrack([](TKXCore&, int32_t, int32_t, const uint8_t*, const char*) {});
  engine_.ClearCalls();
  core_->Stop();
  EXPECT_EQ(engine_.Calls().front(), "KXSetTrackCallBack(h, null, null)");
}

// A step of Stop that fails is logged and the others still run; KXRelease always. The
// functions run after the release see the engine gone.
TEST_F(CoreStart, StopRunsEveryStepAndTheReleaseHooksLast) {
  std::vector<std::string> log;
  struct ThrowingListener : ICoreListener {
    void CoreStarted() override {}
    void CoreStopping() override { throw std::runtime_error("a component failed"); }
  } throwing;
  RecordingListener listener(log);
  // The throwing listener is registered first, so the second one hears of the stop only if the
  // exception is contained for each listener.
  core_->RegisterClient(&throwing);
  core_->RegisterClient(&listener);
  // The hook notes the last engine call at the moment it runs, which proves that the release came
  // before it.
  core_->AddEngineReleasedHook([&] { log.push_back("released after " + engine_.Calls().back()); });
  ASSERT_NO_FATAL_FAILURE(StartCore());
  // Two different exception types are thrown from two separate steps. The fake records a call
  // before its hook throws, so both steps still appear in the list below.
  engine_.OnCall("KXStopSender", [] { throw std::runtime_error("stop failed"); });
  engine_.OnCall("KXSetFlags", [] { throw std::bad_alloc(); });
  // Removes the entry left by the start, so that the log holds the stop alone.
  log.clear();
  core_->Stop();
  EXPECT_EQ(engine_.Calls(),
            (std::vector<std::string>{
                "KXSetTrackCallBack(h, null, null)",
                "KXStopSender(h)",
                "KXSetHistory(h, [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\"])",
                "KXSetFlags(h, flags)",
                "KXSetSkinName(h, \"\")",
                "KXRelease(h)",
            }));
  EXPECT_EQ(log, (std::vector<std::string>{"CoreStopping", "released after KXRelease(h)"}));
  EXPECT_FALSE(core_->Started());
}

TEST_F(CoreStart, TheDestructorStopsAStartedEngine) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  // No Stop is called here, so the release can only come from the destructor.
  core_.reset();
  EXPECT_EQ(engine_.Calls().back(), "KXRelease(h)");
}

}  // namespace
}  // namespace brisvane::testing
