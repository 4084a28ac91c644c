// The engine library through its exports, loaded as the program loads it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/lib/morvelta_library.h"

namespace morvelta::testing {
namespace {

// KXProcess operations and results, as the program spells them.
constexpr int kOpSet = 0;
constexpr int kOpGet = 1;
constexpr int kOpLoadValue = 3;
constexpr int kOpSaveValue = 4;
constexpr int kNodeDone = 0;
constexpr int kNodeUnknownCommand = 1;
constexpr int kNodeNoSuchNode = 2;
constexpr int kNodeBadArgument = 3;

// Must come first in the process: nothing else has been called yet.
TEST(MorveltaVersionTest, AnswersTheInterfaceVersionBeforeInitialize) {
  const MorveltaLibrary& lib = MorveltaLibrary::Get();
  ASSERT_TRUE(lib.loaded);
  EXPECT_EQ(lib.InterfaceGetVersion("Brisvane", "1.0"), 1000);
  EXPECT_EQ(lib.InterfaceGetVersion(nullptr, nullptr), 1000);
  // Neither argument changes the answer, whether null or far longer than a usual name.
  const std::string long_text(5000, 'v');
  EXPECT_EQ(lib.InterfaceGetVersion(long_text.c_str(), long_text.c_str()), 1000);
}

// Receives what the engine posts to its window and drops it, so the tests need no message loop.
void IgnorePost(void*, uint32_t, uintptr_t, intptr_t) {}

// Gives each test the configuration store of ConfigStoreTest plus at most one engine, held in h_.
// Tests call Start themselves, because some must fill the store first and others check what works
// without an engine. A test that releases h_ on its own must also set it to null, or TearDown
// would release it again.
class EngineTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    // A fatal failure here keeps the test body from running, so the tests can call through lib_
    // unchecked.
    ASSERT_TRUE(lib_.loaded);
  }

  void TearDown() override {
    // The engine goes before the store it works in. h_ is still null in tests that never started
    // one, and Release takes that.
    lib_.Release(h_);
    h_ = nullptr;
    ConfigStoreTest::TearDown();
  }

  // The engine under the default root, in this test's store.
  void Start(const char* root_name = ConfigKey::kDefaultRootName) {
    // Makes a second Start a restart: the old engine is gone before the new one reads the same
    // store.
    lib_.Release(h_);
    int flags = 0x55;
    // The window is passed by address. As a fixture member it outlives the engine, which TearDown
    // releases first.
    h_ = lib_.Initialize(&flags, &window_, root_name);
    // On failure this leaves only Start; the calling test goes on, with h_ null.
    ASSERT_NE(h_, nullptr);
    EXPECT_EQ(flags, 0);  // no playback device without the receivers
  }

  // Writes to the Client key directly, past the engine, so a test can set up or spoil what the
  // engine will read.
  static void StoreClientNumber(const char* name, int32_t value) {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, false, true);
    ASSERT_TRUE(key.SetValue(&value, 4, ConfigKey::kNumber, name));
  }
  static void StoreClientText(const char* name, const std::string& text) {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, false, true);
    // The stored size includes the NUL.
    ASSERT_TRUE(
        key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name));
  }
  static int32_t ClientNumber(const char* name) {
    const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, true, false);
    // A number that no test stores, so a value that could not be read does not pass for a stored
    // 0.
    int32_t value = -12345;
    key.GetValue(&value, 4, ConfigKey::kNumber, name);
    return value;
  }

  // One value in the machine store, as an installer leaves it.
  void StoreMachineNumber(const std::string& path, const char* name, uint32_t value) {
    std::shared_ptr<kx::RegistryFile> file = kx::RegistryFile::Open(hklm_path_, true);
    ASSERT_NE(file, nullptr);
    kx::RegKey key;
    ASSERT_EQ(kx::RegKey::Open(file, path, false, true, &key), kx::RegStatus::kOk);
    // Low byte first: 5 becomes 05 00 00 00.
    const std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    ASSERT_EQ(key.SetValue(name, kx::kRegDword, bytes), kx::RegStatus::kOk);
    // The value was written through a file opened here, beside the process-wide Registry, which is
    // therefore reset before an engine reads the store.
    kx::Registry::Reset();
  }

  const MorveltaLibrary& lib_ = MorveltaLibrary::Get();
  KXWindow window_{&IgnorePost, nullptr};
  KXHandle h_ = nullptr;
};

// Process uses one variant for input and output, and what comes back has a narrowed choice of
// types: EMPTY turns into I4 0, INT into I4 and UINT into UI4, even when the command or node is
// not found. Pointer-sized numbers and text pass unchanged.
TEST_F(EngineTest, ProcessHandsOutTheTypesTheProgramReads) {
  Start();
  StoreClientNumber("Number", 7);
  struct Case {
    const char* name;
    int op;
    const char* path;
    kx::Variant in;
    int result;
    kx::Variant out;
  };
  // The part before the backslash names the node. "NoSuchCommand" has none and fails as a command,
  // "Nobody\\Window" fails as a node, and so does "\\Client", whose node part is empty. The
  // pointer-sized values need more than 32 bits: cut down, 0x123456789AB would come back as
  // 0x456789AB.
  const Case cases[] = {
      {"unknown command, empty", kOpGet, "NoSuchCommand", kx::Variant(), kNodeUnknownCommand,
       kx::Variant::I4(0)},
      {"no such node, empty", kOpGet, "Nobody\\PlaybackDevice", kx::Variant(), kNodeNoSuchNode,
       kx::Variant::I4(0)},
      {"node answer INT", kOpLoadValue, "Number", kx::Variant::UI4(0), kNodeDone,
       kx::Variant::I4(7)},
      {"INT left by the node", kOpLoadValue, "Missing", kx::Variant::Int(-9), kNodeDone,
       kx::Variant::I4(-9)},
      {"UINT left by the node", kOpGet, "NoSuchCommand", kx::Variant::UInt(0xFFFFFFF0u),
       kNodeUnknownCommand, kx::Variant::UI4(0xFFFFFFF0u)},
      {"INT_PTR never narrowed", kOpSet, "Nobody\\Window",
       kx::Variant::IntPtr(static_cast<intptr_t>(0x123456789AB)), kNodeNoSuchNode,
       kx::Variant::IntPtr(static_cast<intptr_t>(0x123456789AB))},
      {"UINT_PTR never narrowed", kOpSet, "NoSuchCommand",
       kx::Variant::UIntPtr(static_cast<uintptr_t>(0xFEDCBA9876543210u)), kNodeUnknownCommand,
       kx::Variant::UIntPtr(static_cast<uintptr_t>(0xFEDCBA9876543210u))},
      {"other types stay", kOpGet, "NoSuchCommand", kx::Variant::Bstr("x"), kNodeUnknownCommand,
       kx::Variant::Bstr("x")},
      {"leading backslash", kOpGet, "\\Client", kx::Variant(), kNodeNoSuchNode, kx::Variant::I4(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because Process writes its answer over the input.
    kx::Variant value = c.in;
    EXPECT_EQ(lib_.Process(h_, c.op, c.path, &value), c.result);
    EXPECT_EQ(value, c.out);
  }
}

// Saves through the engine where the case has something to save, then loads into a preset variant.
// The stored text "12" loaded over an I4 preset arrives as the number 12, and a UI1 preset still
// gets an I4 back.
TEST_F(EngineTest, RootSavesAndLoadsValues) {
  Start();
  StoreClientText("Twelve", "12");
  struct Case {
    const char* name;
    const char* value_name;
    kx::Variant saved;  // EMPTY: not saved through the engine
    kx::Variant preset;
    kx::Variant loaded;
  };
  const Case cases[] = {
      {"text", "Locale", kx::Variant::Bstr("de_DE"), kx::Variant::Bstr(""),
       kx::Variant::Bstr("de_DE")},
      {"number", "AutoResponce", kx::Variant::I4(-42), kx::Variant::I4(0), kx::Variant::I4(-42)},
      {"number stored as text", "Twelve", kx::Variant(), kx::Variant::I4(0), kx::Variant::I4(12)},
      {"boolean preset UI1", "ShowSelf", kx::Variant::UI1(1), kx::Variant::UI1(0),
       kx::Variant::I4(1)},
      {"missing, empty preset", "NeverStored", kx::Variant(), kx::Variant(), kx::Variant::I4(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases without a saved value read what StoreClientText wrote, or nothing at all.
    if (!c.saved.IsEmpty()) {
      kx::Variant saved = c.saved;
      EXPECT_EQ(lib_.Process(h_, kOpSaveValue, c.value_name, &saved), kNodeDone);
    }
    kx::Variant value = c.preset;
    EXPECT_EQ(lib_.Process(h_, kOpLoadValue, c.value_name, &value), kNodeDone);
    EXPECT_EQ(value, c.loaded);
  }
  EXPECT_EQ(ClientNumber("AutoResponce"), -42);  // in the Client key, as a number
}

// Fills the whole struct, reserved words and padding included, so that a field a call leaves alone
// can be recognised by its pattern.
KXFlags Filled(uint8_t byte) {
  KXFlags flags;
  std::memset(&flags, byte, sizeof flags);
  return flags;
}

// Follows the settings through three places: what the caller passes, what the running process
// reports and what the store keeps. They differ on purpose for saturation, volume and LMode until
// the next start brings them together.
TEST_F(EngineTest, FlagsRoundTripWithTheProcessValues) {
  Start();
  // These two belong to the process and take a null handle. They come after Start, since a start
  // loads both from the store, and they differ from the 50 and 0 passed below.
  lib_.SetSaturation(nullptr, 77);
  lib_.SetJitter(nullptr, 2);

  KXFlags in = Filled(0x11);
  // Switches given as 5, -3 and 2 come back, and are stored, as plain 1.
  in.PreciseScaling = 5;
  in.DisableDirect = -3;
  in.FontSize = 9;
  in.SelfX = 10;
  in.SelfY = -11;
  in.MyColor = 0x123456;
  in.Saturation = 50;
  in.RenderAudioVolume = 1000;
  in.DisableScreenSaver = 2;
  in.LMode = 0;
  EXPECT_EQ(lib_.SetFlags(h_, &in), 0);

  // A different pattern from the input's 0x11, so words copied from the input would show as well.
  const KXFlags untouched = Filled(0xAB);
  KXFlags out = untouched;
  EXPECT_EQ(lib_.GetFlags(h_, &out), 0);
  EXPECT_EQ(out.PreciseScaling, 1);
  EXPECT_EQ(out.DisableDirect, 1);
  EXPECT_EQ(out.FontSize, 9);
  EXPECT_EQ(out.SelfX, 10);
  EXPECT_EQ(out.SelfY, -11);
  EXPECT_EQ(out.MyColor, 0x123456);
  EXPECT_EQ(out.Saturation, 77);  // the process value, which KXSetFlags leaves alone
  // The running volume, set from the stored value at start; the new value waits for the
  // next start.
  EXPECT_EQ(out.RenderAudioVolume, 0x8000);
  EXPECT_EQ(out.DisableScreenSaver, 1);
  // The 2 given to SetJitter, not the 0 in the struct.
  EXPECT_EQ(out.LMode, 2);
  // Walks the words that KXGetFlags must not write, through pointers to members; each still has to
  // hold the 0xAB pattern.
  for (int32_t KXFlags::*word :
       {&KXFlags::reserved0, &KXFlags::reserved4, &KXFlags::reserved16, &KXFlags::reserved36,
        &KXFlags::MicrophoneVolume, &KXFlags::reserved52, &KXFlags::reserved56,
        &KXFlags::reserved64, &KXFlags::reserved68, &KXFlags::reserved72, &KXFlags::CameraFPS}) {
    EXPECT_EQ(out.*word, untouched.*word);
  }

  // Stored for the next start, as numbers.
  struct Stored {
    const char* name;
    int32_t value;
  };
  // The store takes the caller's numbers even where the running values stayed behind: saturation
  // 50 against 77, volume 1000 against 0x8000, LMode 0 against 2.
  const Stored stored[] = {
      {config::kPreciseScaling, 1},
      {config::kDisableDirect, 1},
      {config::kFontSize, 9},
      {config::kSelfX, 10},
      {config::kSelfY, -11},
      {config::kMyColor, 0x123456},
      {config::kSaturation, 50},
      {config::kRenderAudioVolume, 1000},
      {config::kDisableScreenSaver, 1},
      {config::kLMode, 0},
  };
  for (const Stored& s : stored) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ClientNumber(s.name), s.value);
  }

  // The next start loads them into the process values.
  Start();
  // Cleared back to the pattern, so that results of the earlier call cannot pass for new ones.
  out = untouched;
  EXPECT_EQ(lib_.GetFlags(h_, &out), 0);
  EXPECT_EQ(out.Saturation, 50);
  EXPECT_EQ(out.LMode, 0);
  EXPECT_EQ(out.SelfY, -11);
}

// Writes all entries in one call and reads them back, with an empty and an unterminated entry
// among them. The store may hold text longer than an entry; the read then gives an empty string in
// place of a cut one.
TEST_F(EngineTest, HistoryKeepsTenBoundedEntries) {
  Start();
  // Gives the empty entry 3 something to replace.
  StoreClientText("Connect_3", "older text");
  char in[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES];
  for (int i = 0; i < KX_HISTORY_ENTRIES; ++i) {
    std::snprintf(in[i], sizeof in[i], "server-%d", i);
  }
  in[3][0] = '\0';                        // an empty entry replaces the older text
  std::memset(in[7], 'z', sizeof in[7]);  // no NUL: read up to the entry's end, no further
  EXPECT_EQ(lib_.SetHistory(h_, in), 1);

  char out[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES];
  std::memset(out, 0x55, sizeof out);
  // The result describes the last entry only: 8 characters and the NUL make 9.
  EXPECT_EQ(lib_.GetHistory(h_, out), static_cast<int>(std::strlen("server-9") + 1));
  for (int i = 0; i < KX_HISTORY_ENTRIES; ++i) {
    SCOPED_TRACE(i);
    if (i == 3 || i == 7) {
      // 260 characters need 261 bytes: too long for the entry, read as "".
      EXPECT_STREQ(out[i], "");
    } else {
      EXPECT_EQ(std::string(out[i]), "server-" + std::to_string(i));
    }
  }
  {
    const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyClient, true, false);
    char text[300] = {};
    // Empty text is stored as its NUL alone, hence 1 byte. Entry 7 was stored whole, 260
    // characters and the NUL, although the history read cannot hand it out.
    EXPECT_EQ(key.GetValue(text, sizeof text, ConfigKey::kText, "Connect_3"), 1);
    EXPECT_EQ(key.GetValue(text, sizeof text, ConfigKey::kText, "Connect_7"), 261);
  }

  // 301 bytes with the NUL, put there past the engine, because an entry of the history array could
  // not carry so much.
  StoreClientText("Connect_9", std::string(300, 'q'));
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(lib_.GetHistory(h_, out), 0);  // the last read found a text too long
  EXPECT_STREQ(out[9], "");
}

// The getter answers the size with the NUL, so "Blue" gives 5, and 0 for a name that is missing or
// too long. Either way the buffer ends up as valid text. The setter reports success by a nonzero
// result, unlike KXSetFlags with its 0.
TEST_F(EngineTest, SkinName) {
  Start();
  char name[KX_SKIN_NAME_BYTES];
  std::memset(name, 0x55, sizeof name);
  EXPECT_EQ(lib_.GetSkinName(h_, name), 0);
  EXPECT_STREQ(name, "");

  EXPECT_NE(lib_.SetSkinName(h_, "Blue"), 0);
  EXPECT_EQ(lib_.GetSkinName(h_, name), 5);
  EXPECT_STREQ(name, "Blue");

  StoreClientText(config::kSkinName, std::string(300, 's'));
  std::memset(name, 0x55, sizeof name);
  EXPECT_EQ(lib_.GetSkinName(h_, name), 0);
  EXPECT_STREQ(name, "");
}

// The exports do not share one failure value: flags answer -1, history and skin name 0, Process a
// node result. In each case the caller's buffer has to stay as it was.
TEST_F(EngineTest, NullHandleOrBufferDoesNothing) {
  Start();
  kx::Variant value;
  EXPECT_EQ(lib_.Process(nullptr, kOpGet, "x", &value), kNodeNoSuchNode);
  // Still EMPTY: the change to I4 0 seen with unknown commands does not happen for a refused
  // argument.
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(lib_.Process(h_, kOpGet, nullptr, &value), kNodeBadArgument);
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(lib_.Process(h_, kOpGet, "x", nullptr), kNodeBadArgument);

  KXFlags flags = Filled(0xAB);
  EXPECT_EQ(lib_.GetFlags(nullptr, &flags), -1);
  EXPECT_EQ(lib_.SetFlags(nullptr, &flags), -1);
  EXPECT_EQ(lib_.GetFlags(h_, nullptr), -1);
  EXPECT_EQ(lib_.SetFlags(h_, nullptr), -1);
  const KXFlags filled = Filled(0xAB);
  // Comparing all bytes is sound here because both structs were filled by memset, padding
  // included.
  EXPECT_EQ(std::memcmp(&flags, &filled, sizeof flags), 0);

  char history[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES];
  std::memset(history, 0x55, sizeof history);
  EXPECT_EQ(lib_.GetHistory(nullptr, history), 0);
  EXPECT_EQ(lib_.SetHistory(nullptr, history), 0);
  EXPECT_EQ(lib_.GetHistory(h_, nullptr), 0);
  EXPECT_EQ(lib_.SetHistory(h_, nullptr), 0);
  EXPECT_EQ(static_cast<uint8_t>(history[0][0]), 0x55);

  char name[KX_SKIN_NAME_BYTES];
  std::memset(name, 0x55, sizeof name);
  EXPECT_EQ(lib_.GetSkinName(nullptr, name), 0);
  EXPECT_EQ(static_cast<uint8_t>(name[0]), 0x55);
  EXPECT_EQ(lib_.GetSkinName(h_, nullptr), 0);
  EXPECT_EQ(lib_.SetSkinName(nullptr, "x"), 0);
  EXPECT_EQ(lib_.SetSkinName(h_, nullptr), 0);

  // Without a place for the flags no engine is made, so there is no second handle to release.
  EXPECT_EQ(lib_.Initialize(nullptr, &window_, nullptr), nullptr);
  lib_.Release(nullptr);
}

// The session's exports before any server is set: nothing to report, and ids that cannot name
// a server are refused before anything is stored.
TEST_F(EngineTest, SessionExportsBeforeAServerIsSet) {
  Start();
  char user[KX_NAME_BYTES];
  char display[KX_NAME_BYTES];
  char third[KX_NAME_BYTES];
  std::memset(user, 0x55, sizeof user);
  std::memset(display, 0x55, sizeof display);
  std::memset(third, 0x55, sizeof third);
  // With an engine the buffers are cleared, though there is no name to report.
  EXPECT_EQ(lib_.GetMyName(h_, user, display, third), 0);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(display, "");
  EXPECT_STREQ(third, "");
  EXPECT_EQ(lib_.GetMyName(h_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(lib_.GetAutologin(h_), -1);

  for (const char* id : {static_cast<const char*>(nullptr), "", "AB\\C:1", "\\"}) {
    SCOPED_TRACE(id == nullptr ? "null" : id);
    EXPECT_EQ(lib_.SetCurrentServer(h_, id), -1);
  }
  const ConfigKey current(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  char code[16] = {};
  // Zero or less means that no text was read: none of the refused ids left a server in the store.
  EXPECT_LE(current.GetValue(code, sizeof code, ConfigKey::kText, config::kServer), 0);

  // "Protocol" answers its bandwidth, bounded as it is set.
  kx::Variant value = kx::Variant::I4(5000);
  // The set accepts 5000 and keeps 2048, which the get below returns.
  EXPECT_EQ(lib_.Process(h_, kOpSet, "Protocol\\InputBandwidth", &value), kNodeDone);
  value = kx::Variant();
  EXPECT_EQ(lib_.Process(h_, kOpGet, "Protocol\\InputBandwidth", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::I4(2048));
  value = kx::Variant();
  // The node exists here, so an unknown name in it is a command error, not a missing node.
  EXPECT_EQ(lib_.Process(h_, kOpGet, "Protocol\\UserStatus", &value), kNodeUnknownCommand);

  std::memset(user, 0x55, sizeof user);
  // On a null handle the buffer is not even cleared, unlike the call with an engine above.
  EXPECT_EQ(lib_.GetMyName(nullptr, user, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<uint8_t>(user[0]), 0x55);
  EXPECT_EQ(lib_.GetAutologin(nullptr), -1);
  EXPECT_EQ(lib_.SetCurrentServer(nullptr, "TEST:1"), -1);

  // The network test has no home broker to run against; no line is logged and the stored
  // result is empty.
  EXPECT_EQ(lib_.BwtStart(h_, nullptr), 3);
  EXPECT_EQ(lib_.BwtStop(h_), 0);
  NetworkTestRecord record;
  std::memset(&record, 0x55, sizeof record);
  EXPECT_EQ(lib_.BwtGet(h_, &record, 0), 0);
  EXPECT_STREQ(record.text, "");
  EXPECT_EQ(record.progress, 0);
  std::memset(&record, 0x55, sizeof record);
  // Only 0 as the last argument fetched a record; with 1 the call answers 1 and writes nothing, so
  // progress is still four 0x55 bytes.
  EXPECT_EQ(lib_.BwtGet(h_, &record, 1), 1);
  EXPECT_EQ(record.progress, 0x55555555);
  EXPECT_EQ(lib_.BwtGet(h_, nullptr, 0), 1);
  // A null handle has its own code, 4, apart from the 3 for an engine that cannot run the test.
  EXPECT_EQ(lib_.BwtStart(nullptr, nullptr), 4);
  EXPECT_EQ(lib_.BwtStop(nullptr), 0);
  EXPECT_EQ(lib_.BwtGet(nullptr, &record, 0), 1);
  lib_.BwtWizardOn(nullptr, 1);
}

TEST_F(EngineTest, CallExportsWithoutACall) {
  Start();
  char user[KX_NAME_BYTES];
  char display[KX_NAME_BYTES];
  char third[KX_NAME_BYTES];
  // An engine without a call and no engine at all must answer alike here. That includes clearing
  // the name buffers, which KXGetMyName does not do for a null handle.
  for (KXHandle h : {h_, static_cast<KXHandle>(nullptr)}) {
    SCOPED_TRACE(h == nullptr ? "null handle" : "engine");
    std::memset(user, 0x55, sizeof user);
    std::memset(display, 0x55, sizeof display);
    std::memset(third, 0x55, sizeof third);
    lib_.GetOtherName(h, user, display, third);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(display, "");
    EXPECT_STREQ(third, "");
    lib_.GetOtherName(h, nullptr, nullptr, nullptr);
    EXPECT_EQ(lib_.AcceptProtocolConnect(h), KXE_BUSY);
    EXPECT_EQ(lib_.BanUser(h, nullptr, 1), KXE_BUSY);
    // No current conference to kick from or ignore in; logged out, no ban goes.
    for (const int how : {0, -1, 1}) EXPECT_EQ(lib_.BanUser(h, "carol", how), KXE_BUSY) << how;
    // No participant events either.
    char name[KX_RECEIVER_NAME_BYTES];
    std::memset(name, 0x55, sizeof name);
    EXPECT_EQ(lib_.GetReceiverState(h, 1, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(lib_.GetReceiverState(h, 1, nullptr), 0);
  }
  // Nothing waits for an answer: nothing to reject.
  EXPECT_EQ(lib_.RejectProtocolConnect(h_), KXE_BUSY);
  // Outside the loop because the answers differ: an idle engine hangs up with 0, a null handle
  // gives KXE_BUSY.
  EXPECT_EQ(lib_.HangupProtocolConnect(h_, 0), 0);
  EXPECT_EQ(lib_.RejectProtocolConnect(nullptr), KXE_BUSY);
  EXPECT_EQ(lib_.HangupProtocolConnect(nullptr, 0), KXE_BUSY);
}

// Runs without Start: these settings belong to the process, so a null handle will do. Most setters
// return the value they were given, even -4 or 7, while KXForceBicubic reduces it to 0 or 1.
TEST_F(EngineTest, ProcessWideSettersAnswerAsDocumented) {
  EXPECT_EQ(lib_.SetDisableDirect(nullptr, 7), 7);
  EXPECT_EQ(lib_.ForceBicubic(nullptr, 9), 1);
  EXPECT_EQ(lib_.ForceBicubic(nullptr, 0), 0);
  EXPECT_EQ(lib_.SetSaturation(nullptr, -4), -4);
  EXPECT_EQ(lib_.SetJitter(nullptr, 3), 3);
  int user = 0;
  // Captures nothing, so it converts to the plain function pointer that the export takes.
  auto tap = [](void*, int, int, const uint8_t*, const char*) { return 0; };
  EXPECT_EQ(lib_.SetTrackCallBack(nullptr, tap, &user), &user);
  // Takes the callback out again before user goes out of scope; the setting would otherwise
  // outlast this test with a dangling pointer.
  EXPECT_EQ(lib_.SetTrackCallBack(nullptr, nullptr, nullptr), nullptr);

  // Kept only for older callers.
  EXPECT_EQ(lib_.QueryUserInfo(h_, "someone"), -1);
  EXPECT_EQ(lib_.CreateLoopBackChannel(h_, 1, 2), 0);
  lib_.CloseLoopBackChannel(h_);
  lib_.CommEnabled(h_, 1, 2);
  lib_.CommOperation(nullptr);
}

// The echo control lives with the engine: without one there is nothing to set.
TEST_F(EngineTest, EchoModeNeedsAnEngine) {
  EXPECT_EQ(lib_.SetEchoMode(nullptr, 1), -1);
  Start();
  // Every mode tried is accepted, 7 included; the result does not tell the caller whether a number
  // has a meaning.
  for (const int mode : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(lib_.SetEchoMode(h_, mode), 0);
  }
  lib_.Release(h_);
  // Keeps TearDown from releasing the same engine a second time.
  h_ = nullptr;
  // Refused again after an engine has run: nothing of it stays behind in the process.
  EXPECT_EQ(lib_.SetEchoMode(nullptr, 1), -1);
}

TEST_F(EngineTest, InitializeWithARootNameCopiesTheInstallersSettings) {
  // Has to be in the machine store before Start, because the copy is made during Initialize.
  StoreMachineNumber("Software\\Morvelta\\Brisvane\\Client", config::kFontSize, 5);
  Start("Morvelta\\Brisvane");
  KXFlags flags = Filled(0);
  EXPECT_EQ(lib_.GetFlags(h_, &flags), 0);
  EXPECT_EQ(flags.FontSize, 5);
  // Looks at the user store itself, since the font size alone would not prove that the key was
  // made there.
  kx::RegKey client = RawUserKey("Software\\Morvelta\\Brisvane\\Client");
  EXPECT_TRUE(client.IsOpen());
}

TEST_F(EngineTest, InitializeWithoutARootNameCopiesNothing) {
  // Make the engine's root name the default one, then start over with an empty user store.
  Start(ConfigKey::kDefaultRootName);
  lib_.Release(h_);
  h_ = nullptr;
  kx::Registry::Reset();
  // Removes what the first start wrote, with no engine running, so that the second start finds no
  // user settings.
  std::filesystem::remove(hkcu_path_);
  StoreMachineNumber("Software\\Morvelta\\Client", config::kFontSize, 5);

  Start(nullptr);
  KXFlags flags = Filled(0);
  EXPECT_EQ(lib_.GetFlags(h_, &flags), 0);
  // Not the 5 from the machine store: the engine fell back on its own value.
  EXPECT_EQ(flags.FontSize, 4);
  // The settings load made the key under the kept root name, with nothing copied into it.
  kx::RegKey client = RawUserKey("Software\\Morvelta\\Client");
  ASSERT_TRUE(client.IsOpen());
  // The key exists but has no font size in it, so the 4 above was not read from there.
  EXPECT_EQ(RawValue(client, config::kFontSize).type, kx::kRegNone);
}

}  // namespace
}  // namespace morvelta::testing

namespace morvelta::testing {
namespace {

// Flattens an array answer into plain numbers for one comparison. A field of another type becomes
// 0xFFFFFFFF, so it keeps its place and spoils the match; an answer that is no array gives an
// empty list.
std::vector<uint32_t> Fields(const kx::Variant& value) {
  std::vector<uint32_t> fields;
  if (!value.IsArrayOfVariants()) return fields;
  for (const kx::Variant& field : value.array()) {
    fields.push_back(field.type() == kx::VT_UI4 ? field.ui4() : 0xFFFFFFFFu);
  }
  return fields;
}

// The sender's exports: refusals of null arguments, the start format as the sender holds it,
// and a connect, disconnect and stop outside any call.
TEST_F(EngineTest, SenderExports) {
  Start();
  int sent = 0x55;
  int received = 0x55;
  EXPECT_EQ(lib_.StartSender(nullptr, 320, 240, 8000), -1);
  EXPECT_EQ(lib_.ConnectSender(nullptr, &window_, 0), -1);
  EXPECT_EQ(lib_.DisconnectSender(nullptr), -1);
  lib_.StopSender(nullptr);
  EXPECT_EQ(lib_.GetTraffic(nullptr, &sent, &received), -1);
  EXPECT_EQ(lib_.GetTraffic(h_, nullptr, &received), -1);
  EXPECT_EQ(lib_.GetTraffic(h_, &sent, nullptr), -1);
  // The marks are intact, so a call with one null pointer does not fill the other either.
  EXPECT_EQ(sent, 0x55);
  EXPECT_EQ(received, 0x55);

  EXPECT_EQ(lib_.GetTraffic(h_, &sent, &received), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);

  EXPECT_EQ(lib_.StartSender(h_, 320, 240, 8000), 0);
  kx::Variant value;
  ASSERT_EQ(lib_.Process(h_, kOpGet, "Sender\\Format", &value), kNodeDone);
  // Four characters packed low byte first, 'x' lowest: 0x32306378.
  const uint32_t xc02 = 'x' | ('c' << 8) | ('0' << 16) | (static_cast<uint32_t>('2') << 24);
  // The first three fields are the arguments of StartSender.
  EXPECT_EQ(Fields(value), (std::vector<uint32_t>{320, 240, 8000, 66, 1920, xc02}));
  value = kx::Variant();
  ASSERT_EQ(lib_.Process(h_, kOpGet, "Sender\\EnabledDevices", &value), kNodeDone);
  // The second flag is video, the one that the next picture size turns off.
  EXPECT_EQ(value, kx::Variant::Array({kx::Variant::Bool(true), kx::Variant::Bool(true)}));

  // A picture no part of the media path takes leaves video off.
  EXPECT_EQ(lib_.StartSender(h_, 1040, 240, 8000), 0);
  value = kx::Variant();
  ASSERT_EQ(lib_.Process(h_, kOpGet, "Sender\\EnabledDevices", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Array({kx::Variant::Bool(true), kx::Variant::Bool(false)}));

  // No call: the sender gets no stream; nothing is sent and the ends answer as always.
  EXPECT_EQ(lib_.ConnectSender(h_, nullptr, 1), 0);
  EXPECT_EQ(lib_.GetTraffic(h_, &sent, &received), 0);
  EXPECT_EQ(lib_.DisconnectSender(h_), 0);
  // Stopping twice and disconnecting after the stop have to be harmless, so callers need not track
  // the state.
  lib_.StopSender(h_);
  lib_.StopSender(h_);
  EXPECT_EQ(lib_.DisconnectSender(h_), 0);
}

// The sender's settings are kept in the Client key across engine runs.
TEST_F(EngineTest, SenderSettingsOutliveTheEngine) {
  Start();
  // Below the lowest rate kept: 20 is raised to 64 when it is set, and 64 is what gets stored.
  kx::Variant value = kx::Variant::I4(20);
  EXPECT_EQ(lib_.Process(h_, kOpSet, "Sender\\VideoQuality", &value), kNodeDone);
  lib_.Release(h_);
  h_ = nullptr;
  // Read with no engine running, so the number can only come from the store. It is kept under
  // "Bandwidth", not under the name used in the path.
  EXPECT_EQ(ClientNumber("Bandwidth"), 64);
  Start();
  value = kx::Variant();
  EXPECT_EQ(lib_.Process(h_, kOpGet, "Sender\\VideoQuality", &value), kNodeDone);
  int32_t kbps = 0;
  // Reads the number whatever integer type the node answered with.
  EXPECT_TRUE(value.ReadInteger(&kbps));
  EXPECT_EQ(kbps, 64);
}

}  // namespace
}  // namespace morvelta::testing
