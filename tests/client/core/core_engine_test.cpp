// TKXCore on the real engine library in this process, as the program links it: logged in at
// kxbroker on loopback, calling and called by kxclient peers, chatting, asking for echo, and
// owning a hot conference that two peers join. The program's imports are checked on the
// test program itself, which links the engine as the program does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/components/core/core_types.h"
#include "client/components/core/imulti_conf_listener.h"
#include "client/components/core/tkx_core.h"
#include "client/components/engine_link/linked_engine_api.h"
#include "morvelta/morvelta.h"
#include "platform/registry/reg_key.h"
#include "tests/integration/session/engine_folder.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/free_port.h"
#include "tests/support/run_command.h"

namespace brisvane::testing {
namespace {

using kx::testing::BrokerWord;
using kx::testing::Json;
using kx::testing::Quoted;
using kx::testing::WordOf;

constexpr char kServer[] = "TEST:1";
// How the engine lists it: by its server code.
constexpr char kServerCode[] = "TEST";
// Real waits for what crosses loopback and process boundaries; each ends when it came.
constexpr int kArriveMs = 20000;
// How long the process is given to end the threads of a call or an engine.
constexpr int kSettleMs = 10000;
constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;

// 1009 = 0x3F1: an account (0x10) of a communicator (1) with every communicator right.
const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"alice", "Alice"}, {"bob", "Bob"}, {"carol", "Carol"}}, 1009);

// The exports the program imports: all but six the library keeps for older callers.
const std::set<std::string> kImports = {
    "KXAcceptProtocolConnect",
    "KXAddressBook",
    "KXBwtGet",
    "KXBwtStart",
    "KXBwtStop",
    "KXBwtWizardOn",
    "KXConnectSender",
    "KXDisconnectSender",
    "KXForceBicubic",
    "KXGetAutologin",
    "KXGetChatMessage",
    "KXGetCommandMessage",
    "KXGetDefaultServer",
    "KXGetFlags",
    "KXGetHistory",
    "KXGetLoggedUsersList",
    "KXGetMyName",
    "KXGetOtherName",
    "KXGetProperty",
    "KXGetProxySet",
    "KXGetReceiverState",
    "KXGetServers",
    "KXGetSkinName",
    "KXGetTraffic",
    "KXHangupProtocolConnect",
    "KXInitialize",
    "KXInterfaceGetVersion",
    "KXLoginToServer",
    "KXLogoutServer",
    "KXProcess",
    "KXProxyDialogEnd",
    "KXReadUserInfo",
    "KXRejectProtocolConnect",
    "KXRelease",
    "KXSendCommand",
    "KXSendMessage",
    "KXSetAutologin",
    "KXSetCurrentServer",
    "KXSetDisableDirect",
    "KXSetEchoMode",
    "KXSetFlags",
    "KXSetHistory",
    "KXSetJitter",
    "KXSetManualPort",
    "KXSetNetType",
    "KXSetProxyDialog",
    "KXSetProxyNetMode",
    "KXSetProxySet",
    "KXSetSaturation",
    "KXSetServer",
    "KXSetSkinName",
    "KXSetTrackCallBack",
    "KXStartSender",
    "KXStopSender",
};

bool WaitUntil(const std::function<bool()>& done, int ms = kArriveMs) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

size_t EntriesIn(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}
size_t ThreadCount() { return EntriesIn("/proc/self/task"); }
size_t OpenFileCount() { return EntriesIn("/proc/self/fd"); }

// Waits, bounded, until the process's threads and open files hold still for a moment.
void WaitForQuiet() {
  QDeadlineTimer deadline(kSettleMs);
  size_t last = 0;
  while (!deadline.hasExpired()) {
    const size_t now = ThreadCount() + OpenFileCount();
    if (now == last) return;
    last = now;
    WaitUntil([] { return false; }, 300);
  }
}

bool HasFlag(const Json& line, uint32_t flag) {
  return line.contains("post") && line["post"] == WM_KX_EVENT && (WordOf(line) & flag) != 0;
}

// The participants a group listener hears of, by event id.
struct GroupListener : IMultiConfListener {
  void ReceiverAdded(intptr_t index) override { added.push_back(index); }
  void ReceiverChanged(intptr_t) override {}
  void ReceiverRemoved(intptr_t index) override { removed.push_back(index); }
  void StreamClosed(const std::string&) override {}
  void ClearPendingSlots() override {}
  std::vector<intptr_t> added;
  std::vector<intptr_t> removed;
};

class CoreEngineTest : public kx::testing::LoggedInClients {
 protected:
  CoreEngineTest() : LoggedInClients("kx-tkxcore-engine") {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers)); }

  void TearDown() override {
    // The engine leaves the broker before the broker stops.
    if (core_) core_->UnregisterClient(&group_);
    core_.reset();
    LoggedInClients::TearDown();
  }

  // The engine of this process in its own folder, with the store's capture format, started
  // with the broker as the program's switches name it.
  void StartAlice(std::optional<uint32_t> format = std::nullopt) {
    kx::testing::UseEngineFolder(dir_ + "/alice", kx::testing::PickFreeLoopbackPort());
    if (format) {
      kx::RegKey key;
      ASSERT_EQ(kx::RegKey::Open(kx::Hive::kCurrentUser,
                                 "Software\\Morvelta\\Brisvane\\Current configuration", false, true,
                                 &key),
                kx::RegStatus::kOk);
      const uint8_t bytes[] = {static_cast<uint8_t>(*format), static_cast<uint8_t>(*format >> 8),
                               static_cast<uint8_t>(*format >> 16), 0};
      ASSERT_EQ(key.SetValue("Format", kx::kRegDword, bytes), kx::RegStatus::kOk);
    }
    info_.AppName = "Brisvane";
    core_ = std::make_unique<TKXCore>(engine_);
    core_->SetApplicationInfo(&info_);
    Record();
    core_->Start(kServer, "127.0.0.1", std::to_string(broker_->port()), "");
    ASSERT_TRUE(core_->Started());
  }

  void Record() {
    core_->OnModeChange = [this](TKXCore& sender, TKXTransition t) {
      events_.push_back("Mode(" + std::to_string(t) + ")");
      if (on_mode_) on_mode_(sender, t);
    };
    core_->OnWarning = [this](TKXCore&, TWarningNotify w) {
      events_.push_back("Warning(" + std::to_string(w) + ")");
    };
    core_->OnCallBreak = [this](TKXCore&, TCallBreakReason r) {
      events_.push_back("CallBreak(" + std::to_string(r) + ")");
    };
    core_->OnIncommingQuery = [this](TKXCore& sender, bool start, TInviteType type) {
      events_.push_back("Incomming(" + std::to_string(start) + "," + std::to_string(type) + ")");
      // Answered at once, as the user would.
      if (start && type == itCall) sender.AcceptCall(false);
    };
    core_->OnMessage = [this](TKXCore&, bool system, const QByteArray& text,
                              const std::string& user) {
      events_.push_back("Message(" + std::to_string(system) + "," + text.toStdString() + "," +
                        user + ")");
    };
    core_->OnCommand = [this](TKXCore&, const QByteArray& text, const std::string& user) {
      events_.push_back("Command(" + text.toStdString() + "," + user + ")");
    };
  }

  // The next `event` after the cursor, within `ms`; the cursor moves past it.
  bool WaitEvent(const std::string& event, int ms = kArriveMs) {
    size_t found = 0;
    const bool came = WaitUntil(
        [&] {
          const auto it = std::find(events_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                                    events_.end(), event);
          found = static_cast<size_t>(it - events_.begin());
          return it != events_.end();
        },
        ms);
    EXPECT_TRUE(came) << event << " after " << Events();
    if (came) cursor_ = found + 1;
    return came;
  }

  std::vector<std::string> EventsSince(size_t from) const {
    return std::vector<std::string>(events_.begin() + static_cast<std::ptrdiff_t>(from),
                                    events_.end());
  }

  std::string Events() const {
    std::string out;
    for (const std::string& event : events_) out += event + " ";
    return out;
  }

  // alice connected to the broker and logged in; its endpoint name is known.
  void ConnectAndLogIn() {
    const std::set<std::string> before = BrokerNames();
    const auto& servers = core_->ServerList();
    const auto it = std::find(servers.begin(), servers.end(), kServerCode);
    ASSERT_NE(it, servers.end());
    core_->SetCurrentServer(static_cast<int>(it - servers.begin()));
    ASSERT_TRUE(WaitEvent("Mode(1)"));
    ASSERT_TRUE(core_->Login("alice", "password", false));
    ASSERT_TRUE(WaitEvent("Mode(3)"));
    ASSERT_TRUE(WaitUntil([&] { return !NewEndpoint(before).empty(); }));
    alice_endpoint_ = NewEndpoint(before);
  }

  // The next line of `user` that `match` takes, within kArriveMs; this process's engine
  // keeps being served meanwhile (a peer may wait for its answer).
  std::optional<Json> WaitPeer(const std::string& user,
                               const std::function<bool(const Json&)>& match) {
    std::optional<Json> line;
    WaitUntil([&] {
      line = p(user).WaitFor(match, 0);
      return line.has_value();
    });
    return line;
  }

  // The next post of `user` with `flag` in its word.
  std::optional<Json> WaitFlag(const std::string& user, uint32_t flag) {
    const auto line = WaitPeer(user, [flag](const Json& seen) { return HasFlag(seen, flag); });
    EXPECT_TRUE(line.has_value()) << user << " " << std::hex << flag << "\n" << p(user).Log();
    return line;
  }

  // The text and sender of `user`'s next remote command.
  std::pair<std::string, std::string> NextCommand(const std::string& user) {
    const auto post = WaitFlag(user, KXS_COMMAND);
    if (!post) return {};
    const Json got =
        Run(user, "KXGetCommandMessage " + std::to_string((*post)["lParam"].get<int64_t>()));
    return {got["out"]["text"].get<std::string>(), got["out"]["sender"].get<std::string>()};
  }

  // alice calls bob, who accepts: the call comes up.
  void CallBob() {
    const size_t from = events_.size();
    core_->Call("bob-callid", "", ctPrivate);
    ASSERT_TRUE(WaitFlag("bob", KXS_INVITED));
    EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
    cursor_ = from;
    ASSERT_TRUE(WaitEvent("Mode(5)"));
    ASSERT_TRUE(WaitEvent("Mode(7)"));
  }

  // alice hangs up; both are back to idle.
  void HangUp() {
    core_->Hangup();
    ASSERT_TRUE(WaitEvent("Mode(8)"));
    ASSERT_TRUE(WaitEvent("Mode(9)"));
    const auto idle = WaitPeer(
        "bob", [](const Json& seen) { return kx::testing::IsEvent(seen, kIdle | KXE_CALL_STATE); });
    ASSERT_TRUE(idle.has_value()) << p("bob").Log();
  }

  LinkedEngineApi engine_;
  TApplicationInfo info_;
  std::unique_ptr<TKXCore> core_;
  GroupListener group_;
  std::vector<std::string> events_;
  size_t cursor_ = 0;
  std::function<void(TKXCore&, TKXTransition)> on_mode_;
  std::string alice_endpoint_;
};

// The program's undefined KX symbols are exactly its imports, bound at load.
TEST(CoreEngineImports, TheProgramImportsItsExportsAndBindsThemAtLoad) {
  const kx::testing::CommandResult symbols =
      kx::testing::RunShell("nm -D --undefined-only /proc/" + std::to_string(::getpid()) + "/exe");
  ASSERT_EQ(symbols.exit_code, 0);
  std::set<std::string> imported;
  std::istringstream lines(symbols.output);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.find_last_of(' ') + 1);
    name = name.substr(0, name.find('@'));
    if (name.rfind("KX", 0) == 0) imported.insert(name);
  }
  EXPECT_EQ(imported, kImports);
  EXPECT_EQ(kImports.size(), 54u);
  const kx::testing::CommandResult dynamic =
      kx::testing::RunShell("readelf -d /proc/" + std::to_string(::getpid()) + "/exe");
  ASSERT_EQ(dynamic.exit_code, 0);
  EXPECT_NE(dynamic.output.find("BIND_NOW"), std::string::npos) << dynamic.output;
}

TEST_F(CoreEngineTest, StartsLogsInAndIsRefused) {
  // Bytes 20, 15, 2: 160 x 120 at 22050 Hz, as the real sender reports it.
  ASSERT_NO_FATAL_FAILURE(StartAlice(0x020F14));
  const TMediaFormat format = core_->GetMyFormat();
  EXPECT_EQ(format.width, 160);
  EXPECT_EQ(format.height, 120);
  EXPECT_EQ(format.audio_rate, 22050);
  EXPECT_EQ(core_->ServerList(), std::vector<std::string>{kServerCode});
  EXPECT_EQ(core_->CurrentServer(), 0);

  const std::string props = dir_ + "/props.json";
  std::ofstream(props) << R"({"skin_url": "http://skins.example/", "authentication_method": "0"})";
  ASSERT_TRUE(broker_->Do("net-props " + BrokerWord(props)));
  ASSERT_NO_FATAL_FAILURE(ConnectAndLogIn());
  EXPECT_TRUE(std::find(events_.begin(), events_.end(), "Warning(7)") != events_.end() ||
              WaitEvent("Warning(7)"));
  EXPECT_EQ(core_->GetProperty("skin_url"), "http://skins.example/");
  EXPECT_EQ(core_->Rights(), RightBit(arMultiConference) | RightBit(arSelectMulti) |
                                 RightBit(arCreateMulti) | RightBit(arSearchHistory) |
                                 RightBit(arModifyAB));
  EXPECT_EQ(core_->MyUserName(), "alice");
  EXPECT_EQ(core_->MyDisplayName(), "Alice");
  EXPECT_FALSE(core_->LoggingIn());
  // The program's version reaches the service as the client's version.
  std::string config;
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& line : broker_->Command("net-configs")) {
      if (line.find(" endpoint=" + BrokerWord(alice_endpoint_) + " ") != std::string::npos) {
        config = line;
      }
    }
    return !config.empty();
  }));
  EXPECT_NE(config.find(" first=ClientVersion "), std::string::npos) << config;
  EXPECT_NE(config.find(" version=" + BrokerWord(info_.Version.toStdString()) + " "),
            std::string::npos)
      << config;

  core_->Logout();
  ASSERT_TRUE(WaitEvent("Mode(4)"));
  // Refused logins end the login on its way.
  for (const auto& [next, warning] : {std::pair{3, "Warning(4)"}, std::pair{5, "Warning(10)"}}) {
    SCOPED_TRACE(next);
    ASSERT_TRUE(broker_->Do("login-next " + std::to_string(next)));
    ASSERT_TRUE(core_->Login("alice", "password", false));
    EXPECT_TRUE(core_->LoggingIn());
    ASSERT_TRUE(WaitEvent(warning));
    EXPECT_FALSE(core_->LoggingIn());
    EXPECT_EQ(core_->State(), csConnected);
  }
  // Logged in elsewhere: one word drops the bit and names the reason.
  ASSERT_TRUE(core_->Login("alice", "password", false));
  ASSERT_TRUE(WaitEvent("Mode(3)"));
  ASSERT_TRUE(broker_->Do("login-logout " + BrokerWord(alice_endpoint_) + " 1"));
  ASSERT_TRUE(WaitEvent("Mode(4)"));
  ASSERT_TRUE(WaitEvent("Warning(5)"));

  // A second engine after the first leaves no thread behind (the first made the process's
  // device backends, which stay).
  core_->Stop();
  const size_t threads = ThreadCount();
  core_->Start(kServer, "127.0.0.1", std::to_string(broker_->port()), "");
  ASSERT_TRUE(core_->Started());
  core_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, kSettleMs))
      << ThreadCount() << " threads, " << threads << " before";
}

TEST_F(CoreEngineTest, CallsChatAndEchoWithAPeer) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn("bob"));
  ASSERT_NO_FATAL_FAILURE(StartAlice());
  ASSERT_NO_FATAL_FAILURE(ConnectAndLogIn());

  // alice calls bob.
  ASSERT_NO_FATAL_FAILURE(CallBob());
  EXPECT_EQ(core_->ConferencePeer(), "bob");
  EXPECT_FALSE(core_->IsOwner());
  ASSERT_NO_FATAL_FAILURE(HangUp());

  // bob calls alice, who accepts in the prompt.
  size_t from = events_.size();
  // bob's engine refuses a new call as busy until the broker has answered its hang-up, which
  // may come after the idle call state.
  EXPECT_TRUE(WaitUntil([&] {
    return Run("bob", "KXProcess 2 Protocol\\Call [0, \"alice-callid\", \"\"]")["result"] == 0;
  }));
  ASSERT_TRUE(WaitEvent("Incomming(1,0)"));
  ASSERT_TRUE(WaitEvent("Mode(5)"));
  ASSERT_TRUE(WaitEvent("Mode(7)"));
  EXPECT_EQ(core_->State(), csInConference);

  // Chat byte for byte, and the broker's own system message.
  const std::string text = "\xC3\xBC\xE2\x82\xAC";
  EXPECT_EQ(Run("bob", "KXSendMessage " + Quoted(text) + " alice")["result"], 0);
  ASSERT_TRUE(WaitEvent("Message(0," + text + ",bob)"));
  ASSERT_TRUE(broker_->Do("chat-push " + BrokerWord(alice_endpoint_) + " send bob " +
                          BrokerWord("Welcome") + " 1"));
  ASSERT_TRUE(WaitEvent("Message(1,Welcome,bob)"));

  // alice asks bob for echo; bob confirms.
  core_->RequestEcho(false);
  EXPECT_EQ(core_->EchoState(), 2);
  EXPECT_EQ(NextCommand("bob"), (std::pair<std::string, std::string>{"EchoOn", "alice"}));
  EXPECT_EQ(Run("bob", "KXSendCommand EchoOnCommit alice")["result"], 0);
  ASSERT_TRUE(WaitEvent("Warning(12)"));
  EXPECT_EQ(core_->EchoState(), 0);
  // bob asks alice: her program answers by itself and tells no form.
  EXPECT_EQ(Run("bob", "KXSendCommand EchoOn alice")["result"], 0);
  EXPECT_EQ(NextCommand("bob"), (std::pair<std::string, std::string>{"EchoOnCommit", "alice"}));
  for (const std::string& event : events_) EXPECT_EQ(event.rfind("Command(", 0), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(HangUp());
  EXPECT_EQ(core_->EchoState(), 1);

  // A call bob rejects breaks with "line busy", and changes no mode after its start.
  from = events_.size();
  core_->Call("bob-callid", "", ctPrivate);
  ASSERT_TRUE(WaitFlag("bob", KXS_INVITED));
  EXPECT_EQ(Run("bob", "KXRejectProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitEvent("CallBreak(8)"));
  EXPECT_EQ(EventsSince(from), (std::vector<std::string>{"Mode(5)", "CallBreak(8)"}));
  EXPECT_EQ(core_->State(), csLoggedIn);
}

TEST_F(CoreEngineTest, OwnsAHotConferenceThatPeersJoin) {
  for (const char* user : {"bob", "carol"}) ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  ASSERT_NO_FATAL_FAILURE(StartAlice());
  core_->RegisterClient(&group_);
  ASSERT_NO_FATAL_FAILURE(ConnectAndLogIn());
  bool owner_when_started = false;
  on_mode_ = [&](TKXCore& sender, TKXTransition t) {
    if (t == trConferenceStarted) owner_when_started = sender.IsOwner();
  };
  core_->Call("room", "pw", ctHotCreate);
  ASSERT_TRUE(WaitEvent("Mode(5)"));
  ASSERT_TRUE(WaitEvent("Mode(7)"));
  EXPECT_TRUE(owner_when_started);
  EXPECT_TRUE(core_->IsOwner());

  for (const char* user : {"bob", "carol"}) {
    EXPECT_EQ(Run(user, "KXProcess 2 Protocol\\Call [3, \"@c_room\", \"pw\"]")["result"], 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return group_.added.size() >= 2; }));
  std::set<std::string> names;
  for (const intptr_t index : group_.added) {
    std::string name;
    EXPECT_NE(core_->GetReceiverState(static_cast<int>(index), &name), 0);
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"bob", "carol"}));

  EXPECT_EQ(Run("bob", "KXHangupProtocolConnect 0")["result"], 0);
  ASSERT_TRUE(WaitUntil([&] { return !group_.removed.empty(); }));
  std::string name;
  EXPECT_EQ(core_->GetReceiverState(static_cast<int>(group_.removed[0]), &name), 0);
  EXPECT_EQ(name, "bob");
}

// Calls whose media the main window connects and, leaving the conference, disconnects (the
// sender, then the receiver) leave no thread and no open file behind.
TEST_F(CoreEngineTest, CallsInARowLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn("bob"));
  ASSERT_NO_FATAL_FAILURE(StartAlice());
  ASSERT_NO_FATAL_FAILURE(ConnectAndLogIn());
  // As the main window enters a conference and leaves it.
  on_mode_ = [](TKXCore& sender, TKXTransition t) {
    if (t == trConferenceStarted) {
      bool audio = false;
      bool video = false;
      sender.ConnectSender(&audio, &video);
      EXPECT_FALSE(sender.ConnectReceiver(nullptr));
    } else if (t == trConferenceEnding) {
      sender.DisconnectSender();
      sender.DisconnectReceiver();
    }
  };
  size_t threads = 0;
  size_t files = 0;
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    ASSERT_NO_FATAL_FAILURE(CallBob());
    ASSERT_NO_FATAL_FAILURE(HangUp());
    if (call == 0) {
      // Once what ends with the call has ended.
      WaitForQuiet();
      threads = ThreadCount();
      files = OpenFileCount();
    }
  }
  EXPECT_TRUE(
      WaitUntil([&] { return ThreadCount() <= threads && OpenFileCount() <= files; }, kSettleMs))
      << ThreadCount() << " threads (" << threads << " after the first call), " << OpenFileCount()
      << " files (" << files << ")";
}

}  // namespace
}  // namespace brisvane::testing
