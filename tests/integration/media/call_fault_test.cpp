// What a user sees when the broker or the other party fails during a call: kxbroker and
// kxclient processes on loopback, each client on the synthetic camera and the virtual sound,
// in a relayed call with pictures both ways. The faults are signals to the processes the test
// started (SIGKILL, SIGSTOP and SIGCONT). Each test bounds its waits, checks the posts, their
// order and when they came, and that a new call connects afterwards; the times measured are
// recorded as test properties.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morvelta/morvelta.h"
#include "tests/integration/media/media_call_fixture.h"
#include "tests/integration/media/media_lines.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/support/broker/users_file.h"

namespace morvelta {
namespace {

using kx::testing::Json;
using Clock = std::chrono::steady_clock;

constexpr int kAliceHz = 500;
constexpr int kBobHz = 800;
constexpr int kCarolHz = 650;
constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
// Pictures each side shows before the fault: the call is live.
constexpr size_t kLivePictures = 10;
// The broker's links are seen gone once they stayed down for their dead time (2.5 s keep-alive
// interval times 4), looked at once a second; the rest is for a loaded machine.
constexpr int kLinksGoneMs = 16000;
// A broker that is back is found by the transport's connects, which try again every quarter
// second, and the status check is answered at once.
constexpr int kBackMs = 8000;
// The other party's death: the broker ends its calls once its links stayed away for its
// keep-alive time (10 s), and a receive channel that hears nothing for the channel's time-out
// (20 s) ends.
constexpr int kPartyGoneMs = 30000;

bool IsMedia(const Json& line, int kind) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA && line["kind"] == kind;
}

bool IsStreamEndedOf(const Json& line, const std::string& stream) {
  return IsMedia(line, KXM_STREAM_ENDED) && line.contains("stream") && line["stream"] == stream;
}

// The sender's end: its stream failed (no name).
bool IsSendPathEnded(const Json& line) {
  return IsMedia(line, KXM_STREAM_ENDED) && line["lParam"] == 0;
}

bool IsEventPost(const Json& line) { return line.contains("post") && line["post"] == WM_KX_EVENT; }

// A call-state change that leaves no call.
bool IsCallEnded(const Json& line) {
  return IsEventPost(line) && (kx::testing::WordOf(line) & 0xFFFF) == KXE_CALL_STATE &&
         (kx::testing::WordOf(line) & KXS_CONFERENCE) == 0;
}

// Any event word that drops the call: the broker's deletion of the conference says it with its
// own code (KXE_BREAK_HANGUP or KXE_CALL_STATE).
bool IsOutOfCall(const Json& line) {
  return IsEventPost(line) && (kx::testing::WordOf(line) & KXS_CONFERENCE) == 0 &&
         ((kx::testing::WordOf(line) & 0xFFFF) == KXE_CALL_STATE ||
          (kx::testing::WordOf(line) & 0xFFFF) == KXE_BREAK_HANGUP);
}

bool IsLoggedInAgain(const Json& line) {
  return IsEventPost(line) && (kx::testing::WordOf(line) & (kIdle | KXS_CONFERENCE)) == kIdle;
}

class CallFaultTest : public kx::testing::MediaCallFixture {
 protected:
  // One post seen: the line, where it stands among the client's lines and how long after the
  // fault it came.
  struct Seen {
    Json line;
    size_t index = 0;
    double seconds = 0;
  };

  void SetUp() override {
    automatic_login_ = true;
    MediaCallFixture::SetUp();
  }

  // `users` logged in (with automatic login), each sender running with camera and microphone.
  void LogIn(const std::vector<std::pair<std::string, int>>& users) {
    for (const auto& [user, hz] : users) {
      ASSERT_NO_FATAL_FAILURE(LogInWithTone(user, hz));
      ASSERT_NO_FATAL_FAILURE(PrepareMedia(user));
    }
  }

  // alice and bob in a relayed call, each showing the other's pictures.
  void StartCall() {
    ASSERT_NO_FATAL_FAILURE(LogIn({{"alice", kAliceHz}, {"bob", kBobHz}}));
    ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
    ASSERT_NO_FATAL_FAILURE(ConnectPair("alice", "bob"));
  }

  // Both senders on the call's stream, each receiver on the other's.
  void ConnectPair(const std::string& caller, const std::string& callee) {
    for (const std::string& user : {caller, callee}) ConnectSender(user);
    EXPECT_EQ(OpenReceiver(caller, kPeerWindow, 0), callee);
    EXPECT_EQ(OpenReceiver(callee, kPeerWindow, 0), caller);
    for (const std::string& user : {caller, callee}) {
      const size_t shown = kx::testing::PicturesIn(p(user).Lines(), kPeerWindow).size();
      ASSERT_TRUE(WaitPictures(user, kPeerWindow, shown + kLivePictures));
    }
  }

  // What the program does when its call ended: the sender and the peer's receiver let go.
  void LeaveCall(const std::string& user, const std::string& peer) {
    EXPECT_EQ(Run(user, "KXDisconnectSender")["result"], 0);
    Run(user, "KXProcess 2 Receivers\\DisconnectReceiver " + kx::testing::Quoted(peer + ">"));
  }

  // The first line of `user` after the cursor that `match` takes, within `ms` of now.
  std::optional<Seen> WaitSeen(const std::string& user,
                               const std::function<bool(const Json&)>& match, int ms,
                               Clock::time_point fault) {
    const auto line = p(user).WaitFor(match, ms);
    if (!line) return std::nullopt;
    const size_t index = p(user).cursor() - 1;
    const auto at = p(user).ArrivedAt(index);
    return Seen{*line, index,
                std::chrono::duration_cast<std::chrono::milliseconds>(at - fault).count() / 1000.0};
  }

  // The first of `user`'s lines from `from` on that `match` takes.
  std::optional<size_t> FindFrom(const std::string& user, size_t from,
                                 const std::function<bool(const Json&)>& match) {
    const std::vector<Json> lines = p(user).Lines();
    for (size_t i = from; i < lines.size(); ++i) {
      if (match(lines[i])) return i;
    }
    return std::nullopt;
  }

  // The word of `user`'s last event post (0 without one).
  uint32_t LastWord(const std::string& user) {
    uint32_t word = 0;
    for (const Json& line : p(user).Lines()) {
      if (IsEventPost(line)) word = kx::testing::WordOf(line);
    }
    return word;
  }

  void Record(const std::string& key, double seconds) {
    RecordProperty(key, std::to_string(seconds));
    std::printf("[ measured ] %s: %.2f s\n", key.c_str(), seconds);
  }

  // The broker ends as a crash would (SIGKILL); its port is free again.
  void KillBroker() {
    ASSERT_EQ(::kill(broker_->pid(), SIGKILL), 0);
    // Reaped; a killed broker has no clean exit to report.
    broker_->Stop();
    port_ = broker_->port();
    broker_.reset();
  }

  // A new broker on the old port that knows, from before its port opens (as the service keeps
  // them), the users and the automatic logins of the clients.
  void StartBrokerAgain() {
    const std::string users = kx::testing::WriteTestUsersFile(dir_, users_);
    ASSERT_FALSE(users.empty());
    std::string commands = "users " + kx::testing::BrokerWord(users) + "\n";
    for (const auto& [user, endpoint] : endpoints_) {
      commands += "login-arm " + kx::testing::BrokerWord(endpoint) + " " + user + "\n";
    }
    const std::string startup = dir_ + "/startup";
    std::ofstream(startup) << commands;
    ASSERT_TRUE(std::ifstream(startup).good());
    kx::testing::TestBrokerOptions options;
    options.name = kBrokerName;
    options.port = port_;
    options.extra_args = {"--startup", startup};
    std::string error;
    broker_ = kx::testing::TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
  }

  // The client ends as a crash would; its process is reaped and forgotten.
  void KillClient(const std::string& user) {
    ASSERT_TRUE(p(user).Kill());
    clients_.erase(user);
  }

  const std::vector<kx::testing::TestUser> users_ = kx::testing::CallableTestUsers(
      {{"alice", "Alice"}, {"bob", "Bob Brown"}, {"carol", "Carol"}}, 1009);
  uint16_t port_ = 0;
};

// The broker dies during a call and stays away: each side's media end and then the call ends as a
// call-state change, seconds after the links went; the automatic login comes back with the
// broker, and a new call connects.
TEST_F(CallFaultTest, TheBrokerDyingEndsTheCallOnceItsLinksAreGone) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  const auto fault = Clock::now();
  ASSERT_NO_FATAL_FAILURE(KillBroker());

  for (const auto& [user, peer] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
    SCOPED_TRACE(user);
    const size_t before = p(user).cursor();
    const auto ended = WaitSeen(user, IsCallEnded, kLinksGoneMs, fault);
    ASSERT_TRUE(ended.has_value()) << p(user).Log();
    Record(std::string(user) + " call ended", ended->seconds);
    // The link is down with it: nothing is claimed.
    EXPECT_EQ(kx::testing::WordOf(ended->line), static_cast<uint32_t>(KXE_CALL_STATE));
    // The media told their end first: the peer's stream, the media failure, the send path.
    const auto stream_ended =
        FindFrom(user, before, [&, stream = std::string(peer) + ">"](const Json& line) {
          return IsStreamEndedOf(line, stream);
        });
    ASSERT_TRUE(stream_ended.has_value()) << p(user).Log();
    const auto failed = FindFrom(user, *stream_ended,
                                 [](const Json& line) { return IsMedia(line, KXM_MEDIA_FAILED); });
    const auto send_ended = FindFrom(user, before, IsSendPathEnded);
    ASSERT_TRUE(failed.has_value() && send_ended.has_value()) << p(user).Log();
    EXPECT_LT(*failed, ended->index);
    EXPECT_LT(*send_ended, ended->index);
    LeaveCall(user, peer);
  }

  const auto back = Clock::now();
  ASSERT_NO_FATAL_FAILURE(StartBrokerAgain());
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    const auto logged_in = WaitSeen(user, IsLoggedInAgain, kBackMs, back);
    ASSERT_TRUE(logged_in.has_value()) << p(user).Log();
    Record(std::string(user) + " logged in again", logged_in->seconds);
  }
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectPair("alice", "bob"));
}

// The broker is restarted before the clients could notice its absence: the links come back, the
// status check logs both in again, the call whose media went with the old broker ends as a
// call-state change, nobody claims a call, and a new call connects.
TEST_F(CallFaultTest, ABrokerRestartedAtOnceLogsInAgainAndEndsTheOldCall) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(KillBroker());
  const auto back = Clock::now();
  ASSERT_NO_FATAL_FAILURE(StartBrokerAgain());

  for (const auto& [user, peer] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
    SCOPED_TRACE(user);
    const size_t before = p(user).cursor();
    const auto ended = WaitSeen(user, IsCallEnded, kBackMs, back);
    ASSERT_TRUE(ended.has_value()) << p(user).Log();
    Record(std::string(user) + " old call ended", ended->seconds);
    const auto failed =
        FindFrom(user, before, [](const Json& line) { return IsMedia(line, KXM_MEDIA_FAILED); });
    ASSERT_TRUE(failed.has_value()) << p(user).Log();
    EXPECT_LT(*failed, ended->index);
    // Logged in by the status check; the last word claims no call.
    p(user).Rewind(before);
    const auto logged_in = WaitSeen(user, IsLoggedInAgain, kBackMs, back);
    ASSERT_TRUE(logged_in.has_value()) << p(user).Log();
    Record(std::string(user) + " logged in again", logged_in->seconds);
    LeaveCall(user, peer);
    EXPECT_EQ(LastWord(user) & (kIdle | KXS_CONFERENCE), kIdle);
  }
  ASSERT_NO_FATAL_FAILURE(PlaceRelayedCall());
  ASSERT_NO_FATAL_FAILURE(ConnectPair("alice", "bob"));
}

// The other party dies during a call: the broker ends its calls once its links stayed away, the
// survivor's receive channel that hears nothing ends with the stream's end and the media
// failure, and the survivor can place a new call at once.
TEST_F(CallFaultTest, TheOtherPartyDyingEndsTheCallForTheSurvivor) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(LogIn({{"carol", kCarolHz}}));
  const auto fault = Clock::now();
  ASSERT_NO_FATAL_FAILURE(KillClient("bob"));

  const size_t before = p("alice").cursor();
  const auto out = WaitSeen("alice", IsOutOfCall, kPartyGoneMs, fault);
  ASSERT_TRUE(out.has_value()) << p("alice").Log();
  Record("alice call ended", out->seconds);
  p("alice").Rewind(before);
  const auto stream_ended = WaitSeen(
      "alice", [](const Json& line) { return IsStreamEndedOf(line, "bob>"); }, kPartyGoneMs, fault);
  ASSERT_TRUE(stream_ended.has_value()) << p("alice").Log();
  Record("alice stream ended", stream_ended->seconds);
  const auto failed = WaitSeen(
      "alice", [](const Json& line) { return IsMedia(line, KXM_MEDIA_FAILED); }, kArriveMs, fault);
  ASSERT_TRUE(failed.has_value()) << p("alice").Log();
  LeaveCall("alice", "bob");

  ASSERT_TRUE(broker_->Do("conference-direct off"));
  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Call [0, \"carol-callid\", \"\"]")["result"], 0);
  ASSERT_TRUE(WaitWord("carol", kIdle | KXS_INVITED | KXE_CALL_STATE, 7000 + kArriveMs));
  EXPECT_EQ(Run("carol", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kIdle | KXS_CONFERENCE | KXE_CALL_STATE));
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("carol", KXM_MEDIA_CONNECTED));
  ASSERT_NO_FATAL_FAILURE(ConnectPair("alice", "carol"));
}

}  // namespace
}  // namespace morvelta
