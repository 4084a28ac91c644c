// One-to-one calls end to end: kxclient processes logged in at kxbroker on loopback. A call
// through the broker's stream relay, one on the direct path the broker offers, the calls that
// end before they connect (rejected, refused by the broker, cancelled while ringing, streams
// refused), creating the other conference forms, a stranger pushing what only the broker
// may say, a stranger on another address claiming the peer's endpoint (its transport links and
// its streams refused), a direct call after the callee answered many pings, and relayed calls
// whose every way to the broker goes through dante (SOCKS 5) or squid (HTTP CONNECT with
// credentials).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_record.h"
#include "engine/core/message/message_container.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/track_table.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_envelope.h"
#include "morvelta/morvelta.h"
#include "platform/sys/unique_fd.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/real_proxy.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

using kx::testing::BrokerWord;
using kx::testing::Json;
using kx::testing::WordOf;

// How long a client is watched for something that must not come.
constexpr int kQuietMs = 1000;
// The callee's probe of a direct path (timer 13): a relayed invitation shows after it.
constexpr int kProbeMs = 7000;
// Well inside the probe: an invitation shown by then did not wait for it.
constexpr int kEarlyMs = 5000;
// Far below the media connect's own 20 s limit.
constexpr int kMediaFailMs = 10000;
constexpr int kStreamsMs = 5000;
constexpr uint32_t kPingTimeToLiveMs = 10000;

constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kCreated = kIdle;  // the bare word after "ConferenceCreated"
constexpr uint32_t kCallState = kIdle | KXE_CALL_STATE;
constexpr uint32_t kInvited = kIdle | KXS_INVITED | KXE_CALL_STATE;
constexpr uint32_t kInvitedDirect = kIdle | KXS_INVITED | KXE_DIRECT_CALL;
constexpr uint32_t kInConference = kIdle | KXS_CONFERENCE | KXE_CALL_STATE;

const std::vector<kx::testing::TestUser> kUsers = kx::testing::CallableTestUsers(
    {{"alice", "Alice"}, {"bob", "Bob Brown"}, {"carol", "Carol"}}, 1009);

bool IsMedia(const Json& line, int kind) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA && line["kind"] == kind;
}

// A call word: a WM_KX_EVENT post whose code is a call's (or the bare word).
bool IsCallWord(const Json& line) {
  if (!line.contains("post") || line["post"] != WM_KX_EVENT) return false;
  const uint32_t code = WordOf(line) & 0xFFFF;
  return code == 0 || (code >= KXE_CALL_STATE && code <= KXE_BREAK_SERVER_BUSY_CREATE) ||
         code == KXE_DIRECT_CALL;
}

std::string CallLine(int kind, const std::string& name) {
  return "KXProcess 2 Protocol\\Call [" + std::to_string(kind) + ", " + kx::testing::Quoted(name) +
         ", \"\"]";
}

class CallE2eTest : public kx::testing::LoggedInClients {
 protected:
  CallE2eTest() : LoggedInClients("kx-call-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers));
    for (const char* user : {"alice", "bob"}) ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  }

  bool WaitMedia(const std::string& user, int kind, int ms = kArriveMs) {
    const bool came =
        p(user).WaitFor([kind](const Json& seen) { return IsMedia(seen, kind); }, ms).has_value();
    EXPECT_TRUE(came) << user << " media " << kind << "\n" << p(user).Log();
    return came;
  }

  // The call words posted to `user` after its first `from` lines, within `ms`.
  std::vector<uint32_t> CallWordsWithin(const std::string& user, size_t from, int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const std::vector<Json> lines = p(user).Lines();
    std::vector<uint32_t> words;
    for (size_t i = from; i < lines.size(); ++i) {
      if (IsCallWord(lines[i])) words.push_back(WordOf(lines[i]));
    }
    return words;
  }

  void Call(const std::string& from, const std::string& call_id) {
    EXPECT_EQ(Run(from, CallLine(0, call_id))["result"], 0);
  }

  // Reads a history list so that the session keeps adding calls to it.
  void FetchList(const std::string& user, int kind) {
    // The session has one search out at a time (the login asks for the book): 0 until that
    // is answered.
    int64_t id = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArriveMs);
    while (id == 0 && std::chrono::steady_clock::now() < deadline) {
      id = Run(user, "KXAddressBook 0 \"\" " + std::to_string(kind)).value("result", 0);
      if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(id, 0);
    ASSERT_TRUE(p(user)
                    .WaitFor(
                        [&](const Json& line) {
                          return kx::testing::IsEventCode(line, KXE_LIST_READY(kind)) &&
                                 line["lParam"] == id;
                        },
                        kArriveMs)
                    .has_value());
  }

  std::set<std::string> ListUsers(const std::string& user, int kind) {
    const Json reply = Run(user, "KXGetLoggedUsersList " + std::to_string(kind));
    std::set<std::string> out;
    if (!reply.contains("out") || !reply["out"]["table"].is_array()) return out;
    for (const Json& entry : reply["out"]["table"]) {
      out.insert(entry["user_name"].get<std::string>());
    }
    return out;
  }

  std::string OtherName(const std::string& user) {
    const Json reply = Run(user, "KXGetOtherName");
    return reply.contains("out") ? reply["out"]["user"].get<std::string>() : "";
  }

  // The conference the broker holds for `caller`, or "".
  std::string ConferenceOf(const std::string& caller) {
    for (const std::string& line : broker_->Command("conferences")) {
      if (line.find(" caller=" + caller + " ") != std::string::npos) {
        const size_t start = line.find("name=") + 5;
        return line.substr(start, line.find(' ', start) - start);
      }
    }
    return "";
  }

  // The relay's stream connections once it serves `count`, each paired with one peer.
  std::vector<kx::testing::BrokerStreamSeen> PairedStreams(size_t count) {
    std::vector<kx::testing::BrokerStreamSeen> streams;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamsMs);
    for (;;) {
      streams = broker_->Streams();
      size_t paired = 0;
      for (const auto& stream : streams) paired += stream.peers == 1;
      if ((streams.size() == count && paired == count) ||
          std::chrono::steady_clock::now() > deadline) {
        return streams;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A request of `service` from `source` to `user`'s endpoint, through the broker's links.
  void Says(const std::string& source, const std::string& user, const std::string& service,
            const MessageContainer& body) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(body.Serialize(bytes));
    ASSERT_TRUE(broker_
                    ->SendEnvelope(endpoints_.at(user),
                                   "kind=request src=" + BrokerWord(source) +
                                       " src-service=" + service + " dst-service=" + service +
                                       " body=" + kx::testing::BrokerHex(bytes))
                    .has_value());
  }
  // A stranger's "CONFERENCE" request to `user`'s endpoint.
  void StrangerSays(const std::string& user, const MessageContainer& body) {
    Says(kStranger, user, "CONFERENCE", body);
  }

  // The stored entries of `endpoint` in `user`'s store, as text.
  std::string StoredWays(const std::string& user, const std::string& endpoint) {
    const kx::testing::CommandResult result = kx::testing::RunShell(
        "'" KXREG_PROGRAM "' --file '" + dir_ + "/" + user +
        "/hkcu.sqlite' dump 'Software\\Morvelta\\Endpoints\\" + endpoint + "' 2>&1");
    return result.output;
  }

  // A plain connection from `source` to 127.0.0.1:port; invalid when it could not connect.
  static kx::UniqueFd ConnectFrom(const char* source, uint16_t port) {
    kx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      return kx::UniqueFd();
    }
    return fd;
  }
  static bool SendAll(const kx::UniqueFd& fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // 1 a byte came within the time, -1 the other side closed, 0 silence.
  static int AwaitAnswer(const kx::UniqueFd& fd, int ms) {
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return 0;
    uint8_t byte = 0;
    return ::recv(fd.get(), &byte, 1, MSG_PEEK) == 1 ? 1 : -1;
  }

  // A listener at the stranger's own address, to see whether anyone comes to it.
  class StrangerListener {
   public:
    StrangerListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
      sockaddr_in bound{};
      bound.sin_family = AF_INET;
      ::inet_pton(AF_INET, "127.0.0.2", &bound.sin_addr);
      socklen_t length = sizeof bound;
      if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) ||
          ::listen(fd_.get(), 4) != 0 ||
          ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        fd_.reset();
        return;
      }
      port_ = ntohs(bound.sin_port);
    }
    bool listening() const { return fd_.valid(); }
    uint16_t port() const { return port_; }
    bool Contacted(int ms) const {
      pollfd waiting{fd_.get(), POLLIN, 0};
      return ::poll(&waiting, 1, ms) != 0;
    }

   private:
    kx::UniqueFd fd_;
    uint16_t port_ = 0;
  };

  // "ConfigurationUpdated" naming `endpoint` with one address: 127.0.0.2:port.
  static MessageContainer OfferFrom(const std::string& endpoint, uint16_t port) {
    MessageContainer offer;
    offer.AddString("Method", "ConfigurationUpdated");
    offer.AddString("Name", endpoint.c_str());
    AcceptRecord address;
    address.valid = true;
    address.host = "127.0.0.2";
    address.port = port;
    address.protocol = "Tcp";
    std::vector<uint8_t> blob;
    EXPECT_TRUE(endpoint::SerializeAcceptBlob(address, &blob));
    offer.AddBinary("IPConfig", blob.data(), blob.size());
    return offer;
  }

  // alice calls bob on the direct path; bob's invitation shows before the probe ends.
  void RingDirect() {
    Call("alice", "bob-callid");
    ASSERT_TRUE(WaitWord("alice", kCreated));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitWord("bob", kInvitedDirect, kEarlyMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kProbeMs));
    // The callee's connect information is news for the caller; the program reads the other
    // name, which clears the flag for the words that follow (the caller's slot is not the
    // current one before the answer, so the name is not shown yet).
    ASSERT_TRUE(WaitWord("alice", kIdle | KXS_PEERINFO | KXE_CALL_STATE));
    OtherName("alice");
  }

  static constexpr char kStranger[] = "(**):31337";
};

TEST_F(CallE2eTest, ARelayedCallConnectsItsStreamsAndHangsUp) {
  FetchList("alice", KXL_PLACED);
  FetchList("bob", KXL_RECEIVED);
  ASSERT_TRUE(broker_->Do("conference-direct off"));
  Call("alice", "bob-callid");
  ASSERT_TRUE(WaitWord("alice", kCreated));
  const auto created = std::chrono::steady_clock::now();
  // With no direct path the invitation waits for the probe to end.
  ASSERT_TRUE(WaitWord("bob", kInvited, kProbeMs + kArriveMs));
  EXPECT_GE(std::chrono::steady_clock::now() - created, std::chrono::milliseconds(kEarlyMs));
  EXPECT_EQ(OtherName("bob"), "alice");

  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("bob", kCallState));
  ASSERT_TRUE(WaitWord("bob", kInConference));
  ASSERT_TRUE(WaitWord("alice", kInConference));
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));

  // Each side sends on one connection and receives on another; the relay pairs each sender
  // with the other side's receiver.
  const auto streams = PairedStreams(4);
  std::multiset<std::string> seen;
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.own_user + " kind " + std::to_string(stream.kind));
    EXPECT_EQ(stream.peers, 1u);
    EXPECT_EQ(stream.conference, ConferenceOf("alice"));
    seen.insert(stream.own_user + ">" + stream.other_user + ":" + std::to_string(stream.kind));
  }
  // The caller learnt the callee's name from "UserAccessibleOn".
  EXPECT_EQ(seen, (std::multiset<std::string>{"alice>bob:0", "alice>bob:1", "bob>alice:0",
                                              "bob>alice:1"}));

  EXPECT_EQ(Run("alice", "KXHangupProtocolConnect 0")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kCallState));
  ASSERT_TRUE(WaitWord("bob", kCallState));
  EXPECT_EQ(ConferenceOf("alice"), "");
  // The broker heard the create and the invitation from the caller, the answer from the
  // callee, then the caller's hang-up; the conference ping (which lives 10 s) may fall
  // anywhere in between.
  std::vector<std::string> requests;
  for (const auto& envelope : broker_->Report().envelopes) {
    if (envelope.destination != kBrokerName || envelope.service != "CONFERENCE" ||
        envelope.ttl_ms == kPingTimeToLiveMs) {
      continue;
    }
    requests.push_back(envelope.from == endpoints_["alice"] ? "alice" : envelope.from);
    if (envelope.from == endpoints_["bob"]) requests.back() = "bob";
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"alice", "alice", "bob", "alice"}));
  // A placed call is listed under the call id it was placed with.
  EXPECT_EQ(ListUsers("alice", KXL_PLACED), (std::set<std::string>{"bob-callid"}));
  EXPECT_EQ(ListUsers("bob", KXL_RECEIVED), (std::set<std::string>{"alice"}));
}

TEST_F(CallE2eTest, ADirectCallNeedsNoRelay) {
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  EXPECT_EQ(OtherName("bob"), "alice");
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kInConference));
  ASSERT_TRUE(WaitWord("bob", kInConference));
  EXPECT_EQ(OtherName("alice"), "bob");
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
  EXPECT_TRUE(broker_->Streams().empty());
  EXPECT_TRUE(broker_->Report().stream_hellos.empty());
  EXPECT_EQ(Run("bob", "KXHangupProtocolConnect 0")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kCallState));
  ASSERT_TRUE(WaitWord("bob", kCallState));
}

// A caller pings the callee's addresses before every call, and each ping is answered on a
// connection handler of the callee's. Calls placed back to back must not use them all up:
// the next call's ping would go unanswered (no direct path, the invitation waiting for the
// probe) and its streams would be closed unanswered (the media failing at once).
TEST_F(CallE2eTest, ManyPingsOfTheCalleeLeaveTheNextCallItsDirectPath) {
  std::vector<uint8_t> hello;
  ASSERT_TRUE(BuildPingHello(endpoints_.at("bob"), hello));
  sockaddr_in bob{};
  bob.sin_family = AF_INET;
  bob.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bob.sin_port = htons(p("bob").listen_port());
  // More than the callee has handlers, each closed once its echo came.
  constexpr int kPings = 80;
  int answered = 0;
  for (int i = 0; i < kPings; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const timeval limit{kQuietMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<uint8_t> echo(hello.size());
    answered +=
        ::connect(fd, reinterpret_cast<const sockaddr*>(&bob), sizeof bob) == 0 &&
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(hello.size()) &&
        ::recv(fd, echo.data(), echo.size(), MSG_WAITALL) == static_cast<ssize_t>(echo.size()) &&
        echo == hello;
    ::close(fd);
  }
  SCOPED_TRACE(std::to_string(answered) + " of " + std::to_string(kPings) + " pings answered");
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
}

TEST_F(CallE2eTest, ARejectedCallEndsOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  EXPECT_EQ(Run("bob", "KXRejectProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kIdle | KXE_BREAK_REJECTED));
  ASSERT_TRUE(WaitWord("bob", kCallState));
  EXPECT_EQ(ConferenceOf("alice"), "");
  // Both are free for the next call.
  ASSERT_NO_FATAL_FAILURE(RingDirect());
}

// The broker refuses the invitation with a cause from its own state.
TEST_F(CallE2eTest, CallsTheBrokerRefusesEndWithItsCause) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn("carol"));
  struct Case {
    const char* what;
    const char* call_id;
    uint32_t code;
    // What makes the broker refuse, before alice calls.
    std::function<void()> before;
  };
  const Case cases[] = {
      {"unknown call id", "nobody-callid", KXE_BREAK_NOT_FOUND, [] {}},
      {"bob invited by carol", "bob-callid", KXE_BREAK_BUSY,
       [&] {
         Call("carol", "bob-callid");
         ASSERT_TRUE(WaitWord("bob", kInvitedDirect, kEarlyMs));
       }},
      {"bob logged out", "bob-callid", KXE_BREAK_UNAVAILABLE,
       [&] {
         EXPECT_EQ(Run("carol", "KXHangupProtocolConnect 0")["result"], 0);
         ASSERT_TRUE(WaitWord("bob", kCallState));
         EXPECT_EQ(Run("bob", "KXLogoutServer")["result"], 0);
         ASSERT_TRUE(WaitWord("bob", kOnline));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.before());
    Call("alice", c.call_id);
    ASSERT_TRUE(WaitWord("alice", kCreated));
    ASSERT_TRUE(WaitWord("alice", kIdle | c.code));
    // Nothing of alice's call reached bob.
    for (const Json& line : p("bob").LinesAfterCursor()) EXPECT_FALSE(IsCallWord(line)) << line;
  }
}

TEST_F(CallE2eTest, ACallCancelledWhileRingingIsMissed) {
  FetchList("bob", KXL_MISSED);
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  EXPECT_EQ(Run("alice", "KXHangupProtocolConnect 0")["result"], 0);
  ASSERT_TRUE(WaitWord("bob", kCallState));
  ASSERT_TRUE(WaitWord("alice", kCallState));
  // The missed call is noted after the word that ended the invitation.
  ASSERT_TRUE(p("bob")
                  .WaitFor(
                      [](const Json& line) {
                        return kx::testing::IsEventCode(line, KXE_LIST_READY(KXL_MISSED));
                      },
                      kArriveMs)
                  .has_value());
  EXPECT_EQ(ListUsers("bob", KXL_MISSED), (std::set<std::string>{"alice"}));
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], KXE_BUSY);
}

TEST_F(CallE2eTest, StreamsTheRelayRefusesFailAtOnce) {
  ASSERT_TRUE(broker_->Do("conference-direct off"));
  ASSERT_TRUE(broker_->SetStreamReply("refuse"));
  Call("alice", "bob-callid");
  ASSERT_TRUE(WaitWord("bob", kInvited, kProbeMs + kArriveMs));
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_FAILED, kMediaFailMs));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_FAILED, kMediaFailMs));
  EXPECT_FALSE(broker_->Report().stream_hellos.empty());
}

TEST_F(CallE2eTest, CreatedConferencesPostTheBareWord) {
  struct Case {
    const char* what;
    int kind;
    const char* name;
  };
  const Case cases[] = {
      {"broadcast", 1, "x"}, {"free", 5, "x"}, {"vip", 6, "x"}, {"hot", 11, "hot17"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run("alice", CallLine(c.kind, c.name))["result"], 0);
    ASSERT_TRUE(WaitWord("alice", kCreated));
    const std::string name = ConferenceOf("alice");
    if (c.kind == 11) {
      EXPECT_EQ(name, std::string(c.name) + "@" + kBrokerName);
    } else {
      EXPECT_EQ(name.front(), 'c') << name;
    }
    EXPECT_EQ(Run("alice", "KXHangupProtocolConnect 0")["result"], 0);
    ASSERT_TRUE(WaitWord("alice", kCallState));
    EXPECT_EQ(ConferenceOf("alice"), "");
  }
}

TEST_F(CallE2eTest, AStrangersInviteAndAcceptChangeNothing) {
  MessageContainer invite;
  invite.AddString("Method", "Invite");
  invite.AddString("Conference", "c99@TEST:1");
  invite.AddString("Name", "mallory");
  invite.AddInt("DirectConnect", 0);
  invite.AddBool("NeedConnectInfo", false);
  size_t before = p("bob").Lines().size();
  ASSERT_NO_FATAL_FAILURE(StrangerSays("bob", invite));
  EXPECT_TRUE(CallWordsWithin("bob", before, kQuietMs).empty());
  EXPECT_EQ(OtherName("bob"), "");

  // A real call still rings at once (a taken invitation would have refused it), and an
  // "Accept" from the stranger does not connect the caller.
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  MessageContainer accept;
  accept.AddString("Method", "Accept");
  accept.AddString("Conference", ConferenceOf("alice").c_str());
  accept.AddString("Name", "bob");
  accept.AddInt("DirectConnect", 0);
  before = p("alice").Lines().size();
  ASSERT_NO_FATAL_FAILURE(StrangerSays("alice", accept));
  EXPECT_TRUE(CallWordsWithin("alice", before, kQuietMs).empty());

  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("alice", kInConference));
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
}

// The broker's intercom go-ahead while no intercom was joined starts nothing: no conference
// flag with no call behind it, which would refuse every later call.
TEST_F(CallE2eTest, AnUnsolicitedIntercomGoAheadStartsNoConference) {
  MessageContainer go_ahead;
  go_ahead.AddString("Method", "SenderConnected");
  go_ahead.AddInt("Result", 2);
  go_ahead.AddString("Host", "127.0.0.1");
  go_ahead.AddInt("Port", 5000);
  const size_t before = p("alice").Lines().size();
  ASSERT_NO_FATAL_FAILURE(Says(kBrokerName, "alice", "CONFERENCE", go_ahead));
  EXPECT_TRUE(CallWordsWithin("alice", before, kQuietMs).empty());
  ASSERT_NO_FATAL_FAILURE(RingDirect());
}

// The broker part of an invitation's conference name makes no broker: what that name sends
// (here a logout) is dropped.
TEST_F(CallE2eTest, AnInvitationsConferenceNameMakesNoBroker) {
  constexpr char kNamed[] = "EVIL:7";
  MessageContainer invite;
  invite.AddString("Method", "Invite");
  invite.AddString("Conference", (std::string("c5@") + kNamed).c_str());
  invite.AddString("Name", "mallory");
  invite.AddInt("DirectConnect", 0);
  ASSERT_NO_FATAL_FAILURE(Says(kBrokerName, "bob", "CONFERENCE", invite));
  MessageContainer logout;
  logout.AddString("Method", "UserLoggedout");
  logout.AddInt("Result", 0);
  logout.AddInt("Cause", 1);
  const size_t before = p("bob").Lines().size();
  ASSERT_NO_FATAL_FAILURE(Says(kNamed, "bob", "LOGIN", logout));
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  const std::vector<Json> lines = p("bob").Lines();
  for (size_t i = before; i < lines.size(); ++i) {
    if (!lines[i].contains("post") || lines[i]["post"] != WM_KX_EVENT) continue;
    EXPECT_NE(WordOf(lines[i]) & KXS_LOGGEDIN, 0u) << lines[i];
  }
  EXPECT_EQ(Run("bob", "KXGetMyName")["out"]["user"], "bob");
}

// A stranger offers the caller an address under the callee's endpoint name while the call
// rings: the caller does not even ping it.
TEST_F(CallE2eTest, AStrangersPeerAddressesAreNotPinged) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);

  ASSERT_NO_FATAL_FAILURE(RingDirect());
  MessageContainer offer;
  offer.AddString("Method", "ConfigurationUpdated");
  offer.AddString("Name", endpoints_.at("bob").c_str());
  AcceptRecord address;
  address.valid = true;
  address.host = "127.0.0.1";
  address.port = ntohs(bound.sin_port);
  address.protocol = "Tcp";
  std::vector<uint8_t> blob;
  ASSERT_TRUE(endpoint::SerializeAcceptBlob(address, &blob));
  offer.AddBinary("IPConfig", blob.data(), blob.size());
  ASSERT_NO_FATAL_FAILURE(StrangerSays("alice", offer));

  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 2 * kQuietMs), 0) << "the caller pinged the stranger's address";
  ::close(listener);
  // The call goes on as before.
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
}

// A stranger at 127.0.0.2 that knows both endpoint names connects to the caller's listen port
// as the callee (whose addresses, announced through the broker, are on 127.0.0.1) and tells it
// a new address of its own: its links are refused, nothing it sent is heard, the callee's
// stored ways stay, nothing is pinged or dialed at the stranger, and the call goes on.
TEST_F(CallE2eTest, AStrangerClaimingThePeersEndpointIsRefusedItsLinks) {
  const StrangerListener stranger;
  ASSERT_TRUE(stranger.listening());
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  const std::string bob_ways = StoredWays("alice", endpoints_.at("bob"));
  ASSERT_NE(bob_ways.find("127.0.0.1"), std::string::npos) << bob_ways;

  std::vector<uint8_t> offer;
  ASSERT_TRUE(OfferFrom(endpoints_.at("bob"), stranger.port()).Serialize(offer));
  TransportEnvelope planted;
  ASSERT_TRUE(planted.Build(
      true, 77, {endpoints_.at("bob"), "CONFERENCE", "", endpoints_.at("alice"), "CONFERENCE"},
      20000, offer));
  for (const uint8_t direction : {0, 1}) {
    SCOPED_TRACE(direction == 0 ? "as the callee's write link" : "as the callee's read link");
    TransportHello hello;
    hello.direction = direction;
    hello.own_endpoint = endpoints_.at("bob");
    hello.target_endpoint = endpoints_.at("alice");
    std::vector<uint8_t> body;
    std::vector<uint8_t> handshake;
    ASSERT_TRUE(BuildTransportHelloBody(hello, body));
    ASSERT_TRUE(
        BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, handshake));
    const kx::UniqueFd link = ConnectFrom("127.0.0.2", p("alice").listen_port());
    ASSERT_TRUE(link.valid());
    ASSERT_TRUE(SendAll(link, handshake));
    // The envelope goes right after the hello, as a peer's would once answered.
    SendAll(link, std::vector<uint8_t>(planted.bytes().begin(), planted.bytes().end()));
    EXPECT_EQ(AwaitAnswer(link, kArriveMs), -1) << "closed without a reply";
  }
  EXPECT_FALSE(stranger.Contacted(2 * kQuietMs)) << "the caller pinged or dialed the stranger";
  EXPECT_EQ(StoredWays("alice", endpoints_.at("bob")), bob_ways);

  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
  EXPECT_TRUE(broker_->Streams().empty());
}

// The callee of a direct call waits for the caller's streams. A third party at 127.0.0.2 that
// knows the conference, both users and the caller's endpoint connects first: it gets no
// answer, and the call connects on the direct path all the same.
TEST_F(CallE2eTest, AThirdPartyConnectingFirstGetsNoStream) {
  ASSERT_NO_FATAL_FAILURE(RingDirect());
  const std::string conference = ConferenceOf("alice");
  ASSERT_FALSE(conference.empty());
  std::vector<kx::UniqueFd> third;
  // As the caller's receiving side (the callee's camera and microphone) and as its sending one.
  for (const uint8_t kind : {kStreamHelloFromReceiver, kStreamHelloFromSender}) {
    StreamHello hello;
    hello.kind = kind;
    hello.conference = conference;
    hello.own_user = "alice";
    hello.other_user = "bob";
    hello.own_endpoint = endpoints_.at("alice");
    hello.tracks = TrackTable::All();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BuildStreamHello(hello, bytes));
    third.push_back(ConnectFrom("127.0.0.2", p("bob").listen_port()));
    ASSERT_TRUE(third.back().valid());
    ASSERT_TRUE(SendAll(third.back(), bytes));
  }
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
  EXPECT_TRUE(broker_->Streams().empty());
  for (const kx::UniqueFd& connection : third) {
    EXPECT_NE(AwaitAnswer(connection, kQuietMs), 1) << "the third party got an answer";
  }
}

// A relayed call whose every way to the broker goes through a proxy (network mode 1): the
// login's links and both sides' media streams.
class CallThroughProxyTest : public CallE2eTest {
 protected:
  void SetUp() override {
    if (!kx::testing::RequireRoot()) return;
    ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers));
  }

  void TearDown() override {
    CallE2eTest::TearDown();
    if (proxy_) proxy_->Stop();
  }

  // False (the test skipped with the reason) when the proxy program is not installed.
  static bool Installed(const char* program) {
    if (::access(program, X_OK) == 0) return true;
    SkipFor(program);
    return false;
  }

  // alice and bob reach the broker only through the proxy of `type` (0 HTTP, 2 SOCKS 5).
  // With `credentials` the proxy asks for them at the first connect.
  void LogInThroughProxy(int type, bool credentials) {
    const std::vector<std::string> setup = {"KXSetProxySet {\"type\": " + std::to_string(type) +
                                                ", \"host\": \"127.0.0.1\", " +
                                                "\"port\": " + std::to_string(proxy_->port()) + "}",
                                            "KXSetProxyNetMode 1", "KXSetProxyDialog @host"};
    for (const char* user : {"alice", "bob"}) {
      std::function<void()> answer;
      if (credentials) answer = [this, user] { AnswerProxy(user); };
      ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user, setup, answer));
    }
  }

  // The proxy asks for credentials: the user gives squid's.
  void AnswerProxy(const std::string& user) {
    ASSERT_TRUE(p(user)
                    .WaitFor(
                        [](const Json& line) {
                          return line.contains("message") && line["message"] == "WM_KX_PROXYAUTH";
                        },
                        kArriveMs)
                    .has_value())
        << p(user).Log();
    ASSERT_TRUE(p(user).Send("proxy-answer 2 " + std::string(kSquidUser) + " " +
                             kx::testing::Quoted(kSquidPassword)));
  }

  // alice calls bob with the broker offering no direct path; both media connect through the
  // relay, each sender paired with the other side's receiver.
  void RelayedCallConnects() {
    ASSERT_TRUE(broker_->Do("conference-direct off"));
    Call("alice", "bob-callid");
    ASSERT_TRUE(WaitWord("bob", kInvited, kProbeMs + kArriveMs));
    EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
    ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
    ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
    const auto streams = PairedStreams(4);
    ASSERT_EQ(streams.size(), 4u);
    for (const auto& stream : streams) EXPECT_EQ(stream.peers, 1u);
  }

  void HangUp() {
    EXPECT_EQ(Run("alice", "KXHangupProtocolConnect 0")["result"], 0);
    ASSERT_TRUE(WaitWord("alice", kCallState));
    ASSERT_TRUE(WaitWord("bob", kCallState));
  }

  // The lines of the proxy's log `path` holding `needle`, once there are at least `count` of
  // them (or kStreamsMs passed): the proxies write their logs on their own time.
  size_t LogLinesWith(const std::string& path, const std::string& needle, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamsMs);
    for (;;) {
      std::ifstream in(path);
      size_t found = 0;
      for (std::string line; std::getline(in, line);) found += line.find(needle) != line.npos;
      if (found >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static std::string TextOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string BrokerPort() const { return std::to_string(broker_->port()); }

  static constexpr char kSquidUser[] = "kxcall";
  static constexpr char kSquidPassword[] = "call:Pw 3";
  std::unique_ptr<kx::testing::RealProxy> proxy_;

 private:
  static void SkipFor(const char* program) { GTEST_SKIP() << program << " is not installed"; }
};

TEST_F(CallThroughProxyTest, ARelayedCallThroughSocks5) {
  if (!Installed("/usr/sbin/danted")) return;
  std::string error;
  proxy_ = kx::testing::StartDante(dir_, false, &error);
  ASSERT_NE(proxy_, nullptr) << error;
  ASSERT_NO_FATAL_FAILURE(LogInThroughProxy(2, false));
  // dante logs each connection it passes: "... -> <own address> 127.0.0.1.<target port>".
  const std::string log = dir_ + "/danted.log";
  const std::string to_broker = " 127.0.0.1." + BrokerPort();
  const size_t links = LogLinesWith(log, to_broker, 1);
  EXPECT_GT(links, 0u) << "the links did not go through dante:\n" << TextOf(log);
  ASSERT_NO_FATAL_FAILURE(RelayedCallConnects());
  // Each side's sending and receiving stream came through dante as well.
  EXPECT_GE(LogLinesWith(log, to_broker, links + 4), links + 4) << TextOf(log);
  ASSERT_NO_FATAL_FAILURE(HangUp());
}

TEST_F(CallThroughProxyTest, ARelayedCallThroughHttpConnectWithCredentials) {
  if (!Installed("/usr/sbin/squid")) return;
  std::string error;
  proxy_ = kx::testing::StartSquid(dir_, kSquidUser, kSquidPassword, &error);
  ASSERT_NE(proxy_, nullptr) << error;
  ASSERT_NO_FATAL_FAILURE(LogInThroughProxy(0, true));
  ASSERT_NO_FATAL_FAILURE(RelayedCallConnects());
  ASSERT_NO_FATAL_FAILURE(HangUp());
  // squid logs a tunnel when it closes: the hang-up closed the four streams, while the
  // links stay up. Each was the user's, to the broker.
  const std::string tunnel =
      "CONNECT 127.0.0.1:" + BrokerPort() + " " + std::string(kSquidUser) + " ";
  const std::string log = dir_ + "/squid/access.log";
  EXPECT_GE(LogLinesWith(log, tunnel, 4), 4u) << TextOf(log);
}

}  // namespace
}  // namespace morvelta
