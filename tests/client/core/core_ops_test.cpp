// TKXCore's operations against FakeEngine: what each sends (the KXProcess requests with their
// value types, the exports with their arguments) and what it makes of the answers.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/components/core/core_constants.h"
#include "tests/client/core/core_fixture.h"

namespace brisvane::testing {
namespace {

using Access = TKXCoreTestAccess;
using kx::Variant;

// Starts the core before each case; a fatal failure in SetUp keeps the test body from running.
class CoreOps : public CoreFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartCore()); }

  // The engine and the core must name the same peer. GetOtherFormat and NetQuality ask the engine
  // with KXGetOtherName, while DisconnectReceiver sends "bob>" without asking and so relies on the
  // name set in the core.
  void InConference() {
    Access::SetState(*core_, csInConference);
    engine_.other_user = "bob";
    Access::SetConferencePeer(*core_, "bob");
  }
};

// The edge cases the operations are known by.
TEST_F(CoreOps, KnownEdgeCases) {
  // A conference call sends the kind as a byte and the room's name.
  Access::SetState(*core_, csLoggedIn);
  // The room goes out as "@c_room", and an empty password leaves the third element out instead of
  // sending an empty one. The state is set again before the second call, because a call is sent
  // from csLoggedIn and the first may have left it.
  core_->Call("room", "", ctMulti);
  Access::SetState(*core_, csLoggedIn);
  core_->Call("room", "pw", ctMulti);
  EXPECT_EQ(engine_.Calls(),
            (std::vector<std::string>{
                "KXProcess(h, 2, \"Protocol\\Call\", ARRAY[UI1(3), BSTR(\"@c_room\")])",
                "KXProcess(h, 2, \"Protocol\\Call\", ARRAY[UI1(3), BSTR(\"@c_room\"), "
                "BSTR(\"pw\")])"}));
  // Not logged in: nothing is sent, but the type is kept.
  Access::SetState(*core_, csConnected);
  engine_.ClearCalls();
  core_->Call("room", "", ctHotCreate);
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_EQ(core_->ConferenceType(), ctHotCreate);
  // A refused call changes nothing.
  Access::SetState(*core_, csLoggedIn);
  // Any mode lines from the accepted calls above are dropped after this, so an empty log shows
  // that the refused call reported nothing.
  engine_.SetProcessAnswer(kOpExecute, "Protocol\\Call", 3);
  events_.clear();
  core_->Call("bob-callid", "", ctPrivate);
  EXPECT_EQ(core_->State(), csLoggedIn);
  EXPECT_TRUE(events_.empty());

  // Half to even.
  core_->SetPlayVolume(50);
  // Full volume is 65535, as the request for 100 in NodeRequests shows. 50 percent is therefore
  // 32767.5, a tie that goes to the even 32768.
  EXPECT_EQ(engine_.ProcessValues(kOpSet, "Receivers\\AudioPlayback\\SystemVolume").back(),
            Variant::I4(32768));
  EXPECT_EQ(core_->PlayVolume(), 50);

  // Three entries A, B, B: B is the current server.
  engine_.servers = {"A", "B", "B"};
  // The last entry of the engine's list is not a further server but the name of the current one.
  // It is taken off and looked up in the rest: "B" in {"A", "B"} gives index 1.
  core_->SetServer("", "", "", "");
  EXPECT_EQ(core_->ServerList(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(core_->CurrentServer(), 1);

  // The other party's format outside a conference: the defaults, nothing asked.
  engine_.ClearCalls();
  const TMediaFormat other = core_->GetOtherFormat();
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_EQ(other.width, 320);
  EXPECT_EQ(other.height, 240);
  EXPECT_EQ(other.audio_rate, 8000);
  EXPECT_EQ(other.audio_codec, 0);
  EXPECT_EQ(other.audio_block_bytes, 1920);
  EXPECT_EQ(other.video_codec, 0);

  // The automatic login is not set while the server does not support it.
  core_->SetAutoLogin(amEnabled);
  // The state is csLoggedIn at this point, so it is the unsupported mode and not a missing login
  // that holds the request back.
  EXPECT_TRUE(engine_.CallsOf("KXSetAutologin").empty());
  EXPECT_EQ(core_->AutoLogin(), amUnsupported);
}

// Each operation's node request: path, operation and the value's types.
TEST_F(CoreOps, NodeRequests) {
  // The requests that name a receiver need a peer, here "bob", whose node is "bob>".
  InConference();
  // Gives the device list its first entry, "None", which the rows for CurrentAudioRender and
  // StartTestPlayback then send.
  core_->LoadAudioRenderDevices();
  struct Case {
    const char* name;
    std::function<void(TKXCore&)> run;
    std::vector<std::string> requests;
  };
  // The rows share one core and run in order, so some lean on earlier ones. SendVideo expects
  // BOOL(-1) for audio because the SendAudio row switched it on, and the second PlayVolume row
  // reaches TestPlayback only because the row before started the test. The second argument is the
  // operation: 0 sets, 1 gets, 2 executes, 3 loads a setting and 4 writes one. BOOL(-1) is the
  // variant form of true. The value types belong to the request too: VideoQuality is read with an
  // I2 but written with an I4.
  const Case cases[] = {
      {"FPSRate read",
       [](TKXCore& c) { c.FPSRate(); },
       {"KXProcess(h, 1, \"Sender\\FPSRate\", EMPTY)"}},
      {"FPSRate write",
       [](TKXCore& c) { c.SetFPSRate(25); },
       {"KXProcess(h, 0, \"Sender\\FPSRate\", I4(25))"}},
      {"OutBandwidth read",
       [](TKXCore& c) { c.OutBandwidth(); },
       {"KXProcess(h, 1, \"Sender\\VideoQuality\", I2(512))"}},
      {"OutBandwidth write",
       [](TKXCore& c) { c.SetOutBandwidth(256); },
       {"KXProcess(h, 0, \"Sender\\VideoQuality\", I4(256))"}},
      {"InBandwidth read",
       [](TKXCore& c) { c.InBandwidth(); },
       {"KXProcess(h, 1, \"Protocol\\InputBandwidth\", I4(512))"}},
      {"InBandwidth write",
       [](TKXCore& c) { c.SetInBandwidth(128); },
       {"KXProcess(h, 0, \"Protocol\\InputBandwidth\", I4(128))"}},
      {"SendAudio",
       [](TKXCore& c) { c.SetSendAudio(true); },
       {"KXProcess(h, 0, \"Sender\\EnabledDevices\", ARRAY[BOOL(-1), BOOL(0)])"}},
      {"SendVideo",
       [](TKXCore& c) { c.SetSendVideo(true); },
       {"KXProcess(h, 0, \"Sender\\EnabledDevices\", ARRAY[BOOL(-1), BOOL(-1)])"}},
      {"QueryKey",
       [](TKXCore& c) { c.QueryKey(); },
       {"KXProcess(h, 2, \"Sender\\QueryKey\", EMPTY)"}},
      {"GetMyFormat",
       [](TKXCore& c) { c.GetMyFormat(); },
       {"KXProcess(h, 1, \"Sender\\Format\", EMPTY)"}},
      {"GetOtherFormat",
       [](TKXCore& c) { c.GetOtherFormat(); },
       {"KXGetOtherName(h, user, display, third)",
        "KXProcess(h, 1, \"Receivers\\bob>\\Format\", EMPTY)"}},
      {"Invite",
       [](TKXCore& c) { c.Invite("carol"); },
       {"KXProcess(h, 2, \"Protocol\\Invite\", BSTR(\"carol\"))"}},
      {"QueryUserStatus",
       [](TKXCore& c) { c.QueryUserStatus("carol"); },
       {"KXProcess(h, 2, \"Protocol\\UserStatus\", BSTR(\"carol\"))"}},
      {"SetProperty",
       [](TKXCore& c) { c.SetProperty("plugin:x", "1"); },
       {"KXProcess(h, 0, \"Protocol\\Property\", ARRAY[BSTR(\"plugin:x\"), BSTR(\"1\")])"}},
      {"CurrentAudioRender",
       [](TKXCore& c) { c.SetCurrentAudioRender(0); },
       {"KXProcess(h, 0, \"Receivers\\PlaybackDevice\", BSTR(\"None\"))"}},
      {"PlayVolume",
       [](TKXCore& c) { c.SetPlayVolume(100); },
       {"KXProcess(h, 0, \"Receivers\\AudioPlayback\\SystemVolume\", I4(65535))"}},
      {"StartTestPlayback",
       [](TKXCore& c) { c.StartTestPlayback(); },
       {"KXProcess(h, 2, \"Receivers\\AudioPlayback\\TestPlayback\", BSTR(\"None\"))"}},
      {"PlayVolume while the test plays",
       [](TKXCore& c) { c.SetPlayVolume(0); },
       {"KXProcess(h, 0, \"Receivers\\AudioPlayback\\SystemVolume\", I4(0))",
        "KXProcess(h, 0, \"Receivers\\AudioPlayback\\TestPlayback\", I4(0))"}},
      {"StopTestPlayback",
       [](TKXCore& c) { c.StopTestPlayback(); },
       {"KXProcess(h, 2, \"Receivers\\AudioPlayback\\TestPlayback\", BOOL(0))"}},
      {"PrepareAudio",
       [](TKXCore& c) { c.PrepareAudio(); },
       {"KXProcess(h, 2, \"Receivers\\AudioPlayback\\PrepareAudio\", UI1(0))"}},
      {"DisconnectReceiver",
       [](TKXCore& c) { c.DisconnectReceiver(); },
       {"KXProcess(h, 2, \"Receivers\\DisconnectReceiver\", BSTR(\"bob>\"))"}},
      {"WriteSetting",
       [](TKXCore& c) { c.WriteSetting("Volume", Variant::I4(7)); },
       {"KXProcess(h, 4, \"Volume\", I4(7))"}},
      {"ReadSetting as text",
       [](TKXCore& c) {
         // The variant goes in empty; the flag alone decides that the request carries an empty
         // text as its preset.
         Variant v;
         c.ReadSetting("Skin", true, &v);
       },
       {"KXProcess(h, 3, \"Skin\", BSTR(\"\"))"}},
      {"ReadSetting as a number",
       [](TKXCore& c) {
         // Without the text flag the preset is the byte 0, which is also what the caller gets back
         // when the setting is missing (see SettingsReadBack).
         Variant v;
         c.ReadSetting("Shown", false, &v);
       },
       {"KXProcess(h, 3, \"Shown\", UI1(0))"}},
      {"NetQuality",
       [](TKXCore& c) { c.NetQuality(); },
       {"KXProcess(h, 2, \"Sender\\VideoQuality\", EMPTY)",
        "KXGetOtherName(h, user, display, third)",
        "KXProcess(h, 1, \"Receivers\\bob>\\RenderAudio\\AudioQuality\", EMPTY)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each row makes the comparison exact: an extra request fails the row just as
    // a missing one does.
    engine_.ClearCalls();
    c.run(*core_);
    EXPECT_EQ(engine_.Calls(), c.requests);
  }
}

// What the getters make of the answers, and of a failed request.
TEST_F(CoreOps, SettingsReadBack) {
  engine_.SetProcessAnswer(kOpGet, "Sender\\FPSRate", 0, Variant::I4(25));
  // The answer set above serves the first read and this queued failure the second, so one getter
  // shows both outcomes: 25 from the engine, then its own default of 32.
  engine_.QueueProcessAnswer(kOpGet, "Sender\\FPSRate", 2);
  EXPECT_EQ(core_->FPSRate(), 25);
  EXPECT_EQ(core_->FPSRate(), 32);
  engine_.SetProcessAnswer(kOpGet, "Sender\\VideoQuality", 0, Variant::I4(300));
  engine_.QueueProcessAnswer(kOpGet, "Sender\\VideoQuality", 3);
  EXPECT_EQ(core_->OutBandwidth(), 300);
  // After a failed read the result is 512, the same number the request carries as its value.
  EXPECT_EQ(core_->OutBandwidth(), 512);
  engine_.SetProcessAnswer(kOpGet, "Protocol\\InputBandwidth", 0, Variant::I4(1024));
  EXPECT_EQ(core_->InBandwidth(), 1024);

  // The six elements are taken by position: width, height, audio rate, audio codec, audio block
  // size, video codec.
  engine_.SetProcessAnswer(
      kOpGet, "Sender\\Format", 0,
      Variant::Array({Variant::UI4(160), Variant::UI4(120), Variant::UI4(22050), Variant::UI4(49),
                      Variant::UI4(65), Variant::UI4(0x30385056)}));
  TMediaFormat mine = core_->GetMyFormat();
  EXPECT_EQ(mine.width, 160);
  EXPECT_EQ(mine.height, 120);
  EXPECT_EQ(mine.audio_rate, 22050);
  EXPECT_EQ(mine.audio_codec, 49);
  EXPECT_EQ(mine.audio_block_bytes, 65);
  EXPECT_EQ(mine.video_codec, 0x30385056);
  // An array of five is no format.
  engine_.SetProcessAnswer(kOpGet, "Sender\\Format", 0,
                           Variant::Array({Variant::UI4(1), Variant::UI4(2), Variant::UI4(3),
                                           Variant::UI4(4), Variant::UI4(5)}));
  // A wrong element count discards the whole answer. The width is the default 320, not the 1 that
  // the short array starts with.
  mine = core_->GetMyFormat();
  EXPECT_EQ(mine.width, 320);
  EXPECT_EQ(mine.audio_block_bytes, 1920);

  // The devices: "None", then the engine's list; the current one chosen and sent back.
  engine_.SetProcessAnswer(kOpGet, "Receivers\\PlaybackDevice", 0, Variant::Bstr("hw:1"));
  engine_.SetProcessAnswer(kOpGet, "Receivers\\AudioPlayback\\AudioRenderList", 0,
                           Variant::Array({Variant::Bstr("Default"), Variant::Bstr("hw:1")}));
  // Loading executes the list node once and then reads it. The device the engine names, "hw:1", is
  // looked up in the finished list, where "None" is 0 and "Default" is 1, so the index is 2.
  core_->LoadAudioRenderDevices();
  EXPECT_EQ(core_->AudioRenderDevices(), (std::vector<std::string>{"None", "Default", "hw:1"}));
  EXPECT_EQ(core_->CurrentAudioRender(), 2);
  EXPECT_EQ(engine_.ProcessValues(kOpSet, "Receivers\\PlaybackDevice").back(),
            Variant::Bstr("hw:1"));
  EXPECT_EQ(engine_.ProcessValues(kOpExecute, "Receivers\\AudioPlayback\\AudioRenderList").size(),
            1u);
  // A device no longer listed: "None".
  engine_.SetProcessAnswer(kOpGet, "Receivers\\PlaybackDevice", 0, Variant::Bstr("hw:9"));
  // "hw:9" is not in the list, so the choice falls back to index 0. That choice is sent to the
  // engine as well, which keeps both sides on the same device.
  core_->LoadAudioRenderDevices();
  EXPECT_EQ(core_->CurrentAudioRender(), 0);
  EXPECT_EQ(engine_.ProcessValues(kOpSet, "Receivers\\PlaybackDevice").back(),
            Variant::Bstr("None"));
  // A test sound the engine cannot play answers True.
  engine_.SetProcessAnswer(kOpExecute, "Receivers\\AudioPlayback\\TestPlayback", 3);
  EXPECT_TRUE(core_->StartTestPlayback());

  // A setting the engine does not have keeps the preset.
  engine_.SetProcessAnswer(kOpLoadSetting, "Missing", 1);
  Variant value = Variant::I4(99);
  // The 99 passed in does not survive: the variant is first given the preset for its kind, UI1(0),
  // and the failed load leaves that in place.
  core_->ReadSetting("Missing", false, &value);
  EXPECT_EQ(value, Variant::UI1(0));
  engine_.SetProcessAnswer(kOpLoadSetting, "Skin", 0, Variant::Bstr("blue"));
  core_->ReadSetting("Skin", true, &value);
  EXPECT_EQ(value, Variant::Bstr("blue"));
}

// The account word against each subsystem: whether it fits, and the rights it gives.
TEST_F(CoreOps, AccountWordsAndRights) {
  // `fits` is what ReadMyInfo returns, and `rights` is compared as the exact set of bits, so a
  // right too many fails as well.
  struct Case {
    int word;
    TApplicationSubsystem subsystem;
    bool fits;
    TRights rights;
  };
  const TRights all_communicator = RightBit(arMultiConference) | RightBit(arSelectMulti) |
                                   RightBit(arCreateMulti) | RightBit(arSearchHistory) |
                                   RightBit(arModifyAB);
  // The rows can be read bit by bit. 0x0011, the low half of the last word, fits a communicator
  // but 0x0001 does not, so bit 0x10 is required; 0x0013 fails on its last digit. Bit 0x20 is what
  // gives 0x0031 its multi-conference right over 0x0011. The same bit means arCreateFree for an
  // advisor, so rights depend on the subsystem. 0x0FF1 gives a communicator nothing beyond 0x03F1,
  // while 0x0FF2 gives an advisor seven rights.
  const Case cases[] = {
      {0x0031, asCommunicator, true, RightBit(arMultiConference)},
      {0x0031, asAdvisor, false, 0},
      {0x0032, asAdvisor, true, RightBit(arCreateFree)},
      {0x03F1, asCommunicator, true, all_communicator},
      {0x0FF1, asCommunicator, true, all_communicator},
      {0x0FF2, asAdvisor, true,
       RightBit(arCreateFree) | RightBit(arCreateVIP) | RightBit(arCreatePrivate) |
           RightBit(arConnectFree) | RightBit(arConnectVIP) | RightBit(arConnectSP) |
           RightBit(arKick)},
      {0x0001, asCommunicator, false, 0},
      {0x0013, asCommunicator, false, 0},
      // Only the low 16 bits are the account word.
      {0x10011, asCommunicator, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word) + " subsystem " + std::to_string(c.subsystem));
    // Needed between rows because a refused account leaves the rights alone: without it the second
    // row, which expects 0, would still see the right given by the first.
    core_->ClearMyInfo();
    core_->SetSubsystem(c.subsystem);
    engine_.account_word = c.word;
    engine_.my_user = "alice";
    // The literal is split because a hex escape takes in all hex digits that follow it: written in
    // one piece, "\xAF" would swallow the "ce". The other split texts here have the same reason.
    engine_.my_display =
        "Al\xC3\xAF"
        "ce";
    engine_.auto_login = 1;
    // Set beforehand so that the check below proves ReadMyInfo clears the flag, also for an
    // account that does not fit.
    Access::SetLoggingIn(*core_, true);
    EXPECT_EQ(core_->ReadMyInfo(), c.fits);
    EXPECT_EQ(core_->Rights(), c.rights);
    EXPECT_FALSE(core_->LoggingIn());
    // The names and the automatic login are read either way.
    EXPECT_EQ(core_->MyUserName(), "alice");
    EXPECT_EQ(core_->MyDisplayName(), QString::fromUtf8("Al\xC3\xAF"
                                                        "ce"));
    EXPECT_EQ(core_->AutoLogin(), amEnabled);
  }
  // A refused account keeps the rights it had.
  core_->SetSubsystem(asCommunicator);
  engine_.account_word = 0x0031;
  core_->ReadMyInfo();
  engine_.account_word = 0x0002;
  EXPECT_FALSE(core_->ReadMyInfo());
  EXPECT_EQ(core_->Rights(), RightBit(arMultiConference));
  // Answers other than 0 and 1 count as unsupported. The account word is still the refused 0x0002
  // here, so the loop also shows that the mode is updated when ReadMyInfo returns false.
  for (const auto& [answer, mode] : {std::pair{0, amDisabled}, std::pair{1, amEnabled},
                                     std::pair{-1, amUnsupported}, std::pair{7, amUnsupported}}) {
    engine_.auto_login = answer;
    core_->ReadMyInfo();
    EXPECT_EQ(core_->AutoLogin(), mode) << answer;
  }
}

// 0 is the best grade and 4 the worst. With sound at 0 the video decides: 199 gives 1, 119 gives
// 2, 79 gives 3 and 49 gives 4, while a reading above 1000 is also graded 4. At 300 it is the
// sound that gives 4, both for 15 and for -1, which as an unsigned number lies above every step.
TEST_F(CoreOps, NetQualityIsTheWorseOfVideoAndSound) {
  struct Case {
    int q;
    int a;
    int quality;
  };
  const Case cases[] =
      {
          {250, 8, 1}, {1000, 6, 0}, {1001, 0, 4}, {200, 7, 1}, {199, 0, 1},
          {120, 9, 2}, {119, 0, 2},  {80, 11, 3},  {79, 0, 3},  {50, 14, 3},
          {49, 0, 4},  {300, 15, 4}, {300, -1, 4},  // sound compared as unsigned
      };
  InConference();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.q) + ", " + std::to_string(c.a));
    // The grade comes from executing this node, not from the get that OutBandwidth uses, so the
    // answer has to be set for kOpExecute.
    engine_.SetProcessAnswer(kOpExecute, "Sender\\VideoQuality", 0, Variant::I4(c.q));
    engine_.SetProcessAnswer(kOpGet, "Receivers\\bob>\\RenderAudio\\AudioQuality", 0,
                             Variant::I4(c.a));
    EXPECT_EQ(core_->NetQuality(), c.quality);
  }
}

TEST_F(CoreOps, NetTypes) {
  try {
    // 6 is the first value past the range. The check comes before the engine is called, which the
    // empty call list below confirms.
    core_->SetNetType(6);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "6 is not within the valid range of 0..5");
  }
  EXPECT_TRUE(engine_.CallsOf("KXSetNetType").empty());
  core_->SetNetType(5);
  // A negative type is passed on: the engine reads then.
  core_->SetNetType(-1);
  EXPECT_EQ(engine_.CallsOf("KXSetNetType"),
            (std::vector<std::string>{"KXSetNetType(5)", "KXSetNetType(-1)"}));
  // Still 5: passing -1 did not change the engine's type.
  EXPECT_EQ(core_->GetNetType(), 5);
  engine_.net_type = 9;
  // A type from the engine outside 0..5 is read as 0 and does not throw, unlike one passed to
  // SetNetType.
  EXPECT_EQ(core_->GetNetType(), 0);
}

TEST_F(CoreOps, ProxySettings) {
  engine_.proxy_type = 2;
  engine_.proxy_host = "proxy.example";
  engine_.proxy_port = 1080;
  engine_.proxy_user = "stored";
  engine_.proxy_password = "stored-secret";
  // A reference to the core's own options: the reads below fill this object and the writes take
  // their values from it.
  TFPSettings& options = core_->FPOptions();
  options.UserName = "typed";
  options.Password = "typed-secret";
  // bCanSavePassword has not been switched on yet, so the stored name and password replace the
  // typed ones.
  core_->GetProxySettings();
  EXPECT_EQ(options.ProxyType, 2);
  EXPECT_EQ(options.Address, "proxy.example");
  EXPECT_EQ(options.Port, 1080);
  EXPECT_EQ(options.UserName, "stored");
  EXPECT_EQ(options.Password, "stored-secret");
  // What the user typed this session wins when passwords may be kept.
  options.UserName = "typed";
  options.Password = "typed-secret";
  options.bCanSavePassword = true;
  // A negative type from the engine becomes type 0 in the options.
  engine_.proxy_type = -1;
  core_->GetProxySettings();
  EXPECT_EQ(options.ProxyType, 0);
  EXPECT_EQ(options.UserName, "typed");
  EXPECT_EQ(options.Password, "typed-secret");

  // Texts cut to 255 bytes on a character boundary.
  options.ProxyType = 1;
  // Each of the 200 characters takes two bytes in UTF-8, 400 in all. A cut at 255 would split the
  // 128th character, so 127 whole ones remain, which is 254 bytes.
  options.Address = QString(200, QChar(0xE4));
  options.Port = 70000;
  core_->SetProxySettings();
  EXPECT_EQ(engine_.proxy_type, 1);
  EXPECT_EQ(engine_.proxy_host.size(), 254u);
  // The port is narrowed to 16 bits: 70000 - 65536 leaves 4464.
  EXPECT_EQ(engine_.proxy_port, static_cast<uint16_t>(70000));
  EXPECT_EQ(engine_.proxy_password, "typed-secret");

  engine_.net_mode = 2;
  // The net mode has its own pair of calls, apart from the proxy settings. Reading it both returns
  // the mode and stores it in ConnectionType, from which SetProxyNetMode takes it.
  EXPECT_EQ(core_->GetProxyNetMode(), 2);
  EXPECT_EQ(options.ConnectionType, 2);
  options.ConnectionType = 3;
  core_->SetProxyNetMode();
  EXPECT_EQ(engine_.net_mode, 3);
}

TEST_F(CoreOps, ServersAndPorts) {
  engine_.servers = {"DEMO:1", "TEST:1", "DEMO:1"};
  core_->SetServer("", "", "", "");
  EXPECT_EQ(core_->CurrentServer(), 0);
  engine_.ClearCalls();
  // The list has two servers, so -1 and 2 lie just outside the valid 0..1. They are ignored
  // without a call or an exception.
  for (const int outside : {-1, 2}) core_->SetCurrentServer(outside);
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_EQ(core_->CurrentServer(), 0);
  core_->SetCurrentServer(1);
  // The engine is told the server's name, not its index.
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{"KXSetCurrentServer(h, \"TEST:1\")"}));
  EXPECT_EQ(core_->CurrentServer(), 1);
  // Fewer than two entries: the list empties, the index stays.
  engine_.servers = {"X"};
  core_->SetServer("", "", "", "");
  EXPECT_TRUE(core_->ServerList().empty());
  // The index can therefore point outside the list; code that uses it has to check ServerList
  // first.
  EXPECT_EQ(core_->CurrentServer(), 1);

  engine_.manual_port = 6000;
  EXPECT_EQ(core_->CurrentPort(), 6000);
  core_->SetCurrentPort(7000);
  EXPECT_EQ(engine_.manual_port, 7000);
  // The 0 is the result of the call, not a port; the default port shows up in the engine as 5050.
  EXPECT_EQ(core_->UseDefaultPort(), 0);
  EXPECT_EQ(engine_.manual_port, 5050);
  // Reading the port goes through KXSetManualPort too, so a failure of that export turns
  // CurrentPort into -1.
  engine_.SetResult("KXSetManualPort", 2);
  EXPECT_EQ(core_->CurrentPort(), -1);
}

TEST_F(CoreOps, TheAutomaticLoginIsSetOnlyWhereItMeansSomething) {
  struct Case {
    const char* name;
    TKXCallState state;
    int engine_mode;  // KXGetAutologin at login
    TAutoLoginMode wanted;
    std::vector<std::string> calls;
    // The mode the core holds afterwards. Where nothing is sent it stays as read at login, so
    // engine mode 0 leaves amDisabled.
    TAutoLoginMode after;
  };
  // Being in a conference counts as logged in: the second row still sends its request.
  const Case cases[] = {
      {"logged in, disabled -> enabled",
       csLoggedIn,
       0,
       amEnabled,
       {"KXSetAutologin(h, 1)"},
       amEnabled},
      {"logged in, enabled -> disabled",
       csInConference,
       1,
       amDisabled,
       {"KXSetAutologin(h, 0)"},
       amDisabled},
      {"not logged in", csConnected, 0, amEnabled, {}, amDisabled},
      {"unsupported by the server", csLoggedIn, -1, amEnabled, {}, amUnsupported},
      {"asked for unsupported", csLoggedIn, 0, amUnsupported, {}, amDisabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.auto_login = c.engine_mode;
    // Loads the row's engine mode into the core. It has to run before the calls are cleared, or
    // its own engine calls would appear in the comparison. Its return value does not matter,
    // because the mode is read even for an account that does not fit.
    core_->ReadMyInfo();
    Access::SetState(*core_, c.state);
    engine_.ClearCalls();
    core_->SetAutoLogin(c.wanted);
    EXPECT_EQ(engine_.Calls(), c.calls);
    EXPECT_EQ(core_->AutoLogin(), c.after);
  }
}

TEST_F(CoreOps, ConnectReceiverHandsThePanelItsRenderer) {
  std::vector<std::string> log;
  RecordingPanel panel(log);
  const auto renderer = [](const KXRenderWindow*, uint32_t, uintptr_t, intptr_t,
                           uintptr_t) -> intptr_t { return 0; };
  // A lambda without captures converts to a plain function pointer; keeping it in a variable
  // allows the same address to be compared later.
  const KXRendererProc procedure = renderer;
  // The answer holds the renderer procedure, the instance to pass to it, and the stream's name, in
  // that order.
  engine_.SetProcessAnswer(
      kOpExecute, "Receivers\\ConnectReceiver", 0,
      Variant::Array({Variant::FromPointer(reinterpret_cast<const void*>(procedure)),
                      Variant::IntPtr(0x1234), Variant::Bstr("bob>")}));
  // False is the good result here; a refusal returns true.
  EXPECT_FALSE(core_->ConnectReceiver(&panel));
  // The order matters: the panel stops its video before its renderer is replaced.
  EXPECT_EQ(log, (std::vector<std::string>{"StopVideo", "SetRenderer"}));
  EXPECT_EQ(panel.procedure_, procedure);
  EXPECT_EQ(panel.instance_, 0x1234u);
  const Variant sent = engine_.ProcessValues(kOpExecute, "Receivers\\ConnectReceiver").back();
  ASSERT_TRUE(sent.IsArrayOfVariants());
  ASSERT_EQ(sent.array().size(), 3u);
  // The request carries the panel's render window as an integer, then the window the core's
  // messages are posted to, then a zero byte.
  EXPECT_EQ(sent.array()[0], Variant::UIntPtr(reinterpret_cast<uintptr_t>(panel.RenderWindow())));
  EXPECT_EQ(sent.array()[1], Variant::FromPointer(core_->Window()));
  EXPECT_EQ(sent.array()[2], Variant::UI1(0));

  // Without a panel the render window is 0.
  core_->ConnectReceiver(nullptr);
  EXPECT_EQ(engine_.ProcessValues(kOpExecute, "Receivers\\ConnectReceiver").back().array()[0],
            Variant::UIntPtr(0));

  // Refused: no renderer, and True.
  engine_.SetProcessAnswer(kOpExecute, "Receivers\\ConnectReceiver", 3);
  EXPECT_TRUE(core_->ConnectReceiver(&panel));
  // The panel still held the renderer of the first connection, so the null shows that a refusal
  // clears it and does not merely leave it unset.
  EXPECT_EQ(panel.procedure_, nullptr);
  EXPECT_EQ(panel.instance_, 0u);
}

TEST_F(CoreOps, LoginCallsAndChat) {
  EXPECT_TRUE(core_->Login("alice",
                           "s\xC3\xA9"
                           "cret",
                           true));
  EXPECT_TRUE(core_->LoggingIn());
  // The flag is still true from the accepted login, so the check below shows that a refused one
  // takes it back.
  engine_.SetResult("KXLoginToServer", KXE_BUSY);
  EXPECT_FALSE(core_->Login("alice", "", false));
  EXPECT_FALSE(core_->LoggingIn());
  EXPECT_EQ(engine_.CallsOf("KXLoginToServer"),
            (std::vector<std::string>{"KXLoginToServer(h, \"alice\", \"s\xC3\xA9"
                                      "cret\", 1)",
                                      "KXLoginToServer(h, \"alice\", \"\", 0)"}));

  // Hanging up a call that has not come up ends it at once; one that has waits for its bit.
  Access::SetState(*core_, csCalling);
  // The handshake flag is still false, so the core does not wait for the engine: it returns to
  // csLoggedIn and reports the break itself.
  core_->Hangup();
  EXPECT_EQ(core_->State(), csLoggedIn);
  EXPECT_EQ(events_, (std::vector<std::string>{"CallBreak(0)"}));
  Access::SetState(*core_, csCalling);
  Access::SetHandShakeSuccess(*core_, true);
  core_->Hangup();
  EXPECT_EQ(core_->State(), csCalling);
  // Both hang-ups reach the engine, including the one the core finished on its own.
  EXPECT_EQ(engine_.CallsOf("KXHangupProtocolConnect").size(), 2u);

  // Echo requests only in a conference.
  engine_.other_user = "bob";
  Access::SetState(*core_, csLoggedIn);
  // Outside a conference nothing is sent and the echo state stays at 1; the same request in a
  // conference moves it to 2.
  core_->RequestEcho(false);
  EXPECT_EQ(core_->EchoState(), 1);
  Access::SetState(*core_, csInConference);
  core_->RequestEcho(false);
  EXPECT_EQ(core_->EchoState(), 2);
  // The argument works opposite to what one might expect: false sends "EchoOn" and true sends
  // "EchoOFF", each to the peer the engine names.
  core_->RequestEcho(true);
  EXPECT_EQ(engine_.CallsOf("KXSendCommand"),
            (std::vector<std::string>{"KXSendCommand(h, \"EchoOn\", \"bob\")",
                                      "KXSendCommand(h, \"EchoOFF\", \"bob\")"}));
  // The values sit on both sides of the range 0..3; those outside are dropped silently, without an
  // exception.
  for (const int mode : {-1, 0, 3, 4}) core_->SetEchoMode(mode);
  EXPECT_EQ(engine_.CallsOf("KXSetEchoMode"),
            (std::vector<std::string>{"KXSetEchoMode(h, 0)", "KXSetEchoMode(h, 3)"}));

  // The text goes out as UTF-8, two bytes for the first character and three for the second, with a
  // null recipient.
  core_->SendChatMessage(QString::fromUtf8("\xC3\xBC\xE2\x82\xAC"));
  EXPECT_EQ(engine_.CallsOf("KXSendMessage"),
            (std::vector<std::string>{"KXSendMessage(h, \"\xC3\xBC\xE2\x82\xAC\", null)"}));
  engine_.other_display =
      "B\xC3\xB6"
      "b";
  EXPECT_EQ(core_->GetOtherDisplayName(), QString::fromUtf8("B\xC3\xB6"
                                                            "b"));

  bool audio = false;
  bool video = false;
  // Audio comes first and video second, as in the requests of SetSendAudio and SetSendVideo. The
  // two differ so that swapped results would be noticed.
  engine_.SetProcessAnswer(kOpGet, "Sender\\EnabledDevices", 0,
                           Variant::Array({Variant::Bool(false), Variant::Bool(true)}));
  Access::SetState(*core_, csLoggedIn);
  core_->Call("room", "", ctMulti);
  core_->ConnectSender(&audio, &video);
  EXPECT_FALSE(audio);
  EXPECT_TRUE(video);
  EXPECT_EQ(engine_.CallsOf("KXConnectSender"),
            (std::vector<std::string>{"KXConnectSender(h, window, 1)"}));
  ASSERT_TRUE(engine_.MediaWindow().has_value());
  // The engine's media messages are addressed to the same user value as the core's own window, so
  // both kinds arrive in one mailbox.
  EXPECT_EQ(engine_.MediaWindow()->user, core_->Window()->user);
}

TEST_F(CoreOps, AddressBookAndDirectory) {
  // One result is used up per call, in order. The distinct numbers show that each operation
  // returns the engine's value unchanged.
  engine_.SetResults("KXAddressBook", {11, 12, 13, 14, 15});
  EXPECT_EQ(core_->BookRequestList(KXL_MISSED), 11);
  EXPECT_EQ(core_->BookAddUser("bob"), 12);
  EXPECT_EQ(core_->BookDeleteUser("bob"), 13);
  EXPECT_EQ(core_->BookSearch(QString::fromUtf8("M\xC3\xBCller")), 14);
  EXPECT_EQ(core_->BookAddByAddress("1001"), 15);
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{
                                 "KXAddressBook(h, 0, null, 3)",
                                 "KXAddressBook(h, 1, \"bob\", 1)",
                                 "KXAddressBook(h, 2, \"bob\", 1)",
                                 "KXAddressBook(h, 3, \"M\xC3\xBCller\", 6)",
                                 "KXAddressBook(h, 4, \"1001\", 1)",
                             }));

  // The fields are positional: user name, display name, call id, first name, last name, company,
  // phone.
  engine_.user_info["bob"] = {"bob",
                              "B\xC3\xB6"
                              "b",
                              "bob-callid",
                              "Bob",
                              "Br\xC3\xBCn",
                              "ACME",
                              "+49 1"};
  TUserInfo info;
  EXPECT_TRUE(core_->ReadUserInfo("bob", &info));
  EXPECT_EQ(info.user_name, "bob");
  EXPECT_EQ(info.display_name, QString::fromUtf8("B\xC3\xB6"
                                                 "b"));
  EXPECT_EQ(info.call_id, "bob-callid");
  EXPECT_EQ(info.first_name, "Bob");
  EXPECT_EQ(info.last_name, QString::fromUtf8("Br\xC3\xBCn"));
  EXPECT_EQ(info.company, "ACME");
  EXPECT_EQ(info.phone, "+49 1");

  engine_.properties["skin_url"] = "http://example/skin";
  EXPECT_EQ(core_->GetProperty("skin_url"), "http://example/skin");
  // A property the engine does not have reads as an empty text, so a caller cannot tell it from
  // one that is set but empty.
  EXPECT_EQ(core_->GetProperty("lang_url"), "");

  engine_.receiver_states[5] = {0x300, "carol"};
  std::string name;
  // The state word is the return value, and the name is written through the pointer.
  EXPECT_EQ(core_->GetReceiverState(5, &name), 0x300);
  EXPECT_EQ(name, "carol");
}

TEST_F(CoreOps, RunAtStartupEntry) {
  // Relies on a store that starts out empty, which the fixture's temporary directory provides for
  // each test.
  EXPECT_FALSE(core_->RunAtStartup());
  core_->SetRunAtStartup(true);
  EXPECT_TRUE(core_->RunAtStartup());
  core_->SetRunAtStartup(false);
  EXPECT_FALSE(core_->RunAtStartup());
}

}  // namespace
}  // namespace brisvane::testing
