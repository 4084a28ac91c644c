// The direct path of a one-to-one call: the bodies against the reference script, the broker's
// naming of the peer, the peer's user and addresses, the ping's outcome as the slot's mode, the
// "CLIENT" proof, the probe's timer, senders that may not speak, and a real ping on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/core/process/process_settings.h"
#include "engine/net/socket/tcp_socket.h"
#include "engine/session/direct_connect_messages.h"
#include "engine/session/peer_ping.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/net/core/net_core_fixture.h"
#include "tests/engine/session/session_fixture.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta::testing {
namespace {

// The byte vectors were made with these names: BuildTryAcceptDirect(kConference), kCallee and
// kCalleeEndpoint are compared with them byte for byte, so a changed name here also needs new
// vectors.
constexpr char kConference[] = "c17@TEST:1";
constexpr char kCaller[] = "alice";
constexpr char kCallerEndpoint[] = "alice-endpoint";
constexpr char kCallee[] = "bob";
constexpr char kCalleeEndpoint[] = "bob-endpoint";
// An endpoint the broker does not name as a peer in any test here. Whatever it sends must leave
// slots, flags and the last code as they were.
constexpr char kStranger[] = "mallory-endpoint";
// The slot's connection mode while the path is still open. The tests expect it to end as 0 when
// the call is relayed, 1 when the peer connects after its proof, 2 when this side connects after
// an answered ping, and 3 when the peer's endpoint is our own.
constexpr int32_t kUndecided = 4;
// A word given to the host holds the event code in its low 16 bits and status flags such as
// KXS_PEERINFO beside it, so a test masks the word before comparing the code.
constexpr uint32_t kCodeMask = 0xFFFF;

// Stays empty when the source tree is unknown, instead of becoming a path that starts at the root.
// MatchTheReferenceBothWays asserts on that, so a missing tree is reported as such and not as a
// mismatch of bodies.
std::string DirectVectorDir() {
  const std::string source = test::SourceDir();
  return source.empty() ? source : source + "/tests/vectors/direct/";
}

std::vector<uint8_t> VectorBytes(const std::string& name) {
  return test::ReadHexFile(DirectVectorDir() + name + ".hex");
}

// The check is EXPECT because a fatal assertion can stand only in a function that returns void.
// After a failed parse the test therefore goes on with whatever the body holds, and the vector's
// name in the message tells which file it was.
MessageContainer VectorBody(const std::string& name) {
  MessageContainer body;
  EXPECT_TRUE(body.Deserialize(VectorBytes(name))) << name;
  return body;
}

// Gives the bytes as they would travel, so comparing two results also compares the order and types
// of the entries. A failed serialisation is reported here, and the caller still gets the buffer.
std::vector<uint8_t> Wire(const MessageContainer& body) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(body.Serialize(out));
  return out;
}

// Plain TCP is the default; the ping test passes another spelling of the protocol to see that it
// is accepted as well.
EndpointRecord Way(const char* host, uint16_t port, const char* protocol = "TCP") {
  EndpointRecord record;
  record.valid = true;
  record.host = host;
  record.port = port;
  record.protocol = protocol;
  return record;
}

// The addresses file of a vector: (host, port, protocol) per kept address.
std::vector<EndpointRecord> VectorAddresses(const std::string& name) {
  std::vector<EndpointRecord> out;
  for (const std::vector<std::string>& row :
       test::ReadFields(DirectVectorDir() + name + ".addresses")) {
    // The count row is a header and not an address; its first field is no hex and must not reach
    // FromHex.
    if (row[0] == "count") continue;
    // Host and protocol are written as hex and the port in decimal. A protocol field of 544350
    // gives "TCP", and a port field of 4443 is taken as it stands.
    const std::vector<uint8_t> host = test::FromHex(row[0]);
    const std::vector<uint8_t> protocol = test::FromHex(row[2]);
    out.push_back(Way(std::string(host.begin(), host.end()).c_str(),
                      static_cast<uint16_t>(std::stoul(row[1])),
                      std::string(protocol.begin(), protocol.end()).c_str()));
  }
  return out;
}

// Leaves out the protocol and the valid mark, so a comparison through this helper looks at host
// and port only and prints readable text when it fails.
std::vector<std::string> Hosts(const std::vector<EndpointRecord>& ways) {
  std::vector<std::string> hosts;
  for (const EndpointRecord& way : ways) hosts.push_back(way.host + ":" + std::to_string(way.port));
  return hosts;
}

// Each vector is checked in two directions: its bytes are parsed and must list the expected
// entries, then the same entries are added to a new body that must serialise to the same bytes.
// One direction alone would miss a mistake that only the reader or only the writer makes.
TEST(DirectConnectBodies, MatchTheReferenceBothWays) {
  ASSERT_FALSE(DirectVectorDir().empty()) << "source tree unknown";
  for (const char* name :
       {"user_accessible_on", "user_registration_info", "peer_configuration_two",
        "peer_configuration_none", "peer_configuration_mixed", "peer_configuration_many",
        "try_accept_direct", "try_accept_direct_addresses"}) {
    SCOPED_TRACE(name);
    const std::string base = DirectVectorDir() + name;
    std::vector<std::string> expected;
    for (const std::string& line : test::ReadLines(base + ".entries")) {
      expected.push_back(test::NormalisedLine(line));
    }
    // Without this an empty entries file and a body without entries would count as a match.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::EntryLines(VectorBody(name)), expected);
    MessageContainer built;
    for (const std::string& line : expected) ASSERT_TRUE(test::AddEntryLine(built, line)) << line;
    // Compared as hex so that a mismatch shows both bodies as text. The entries went in by file
    // order, which the bytes depend on.
    EXPECT_EQ(test::ToHex(Wire(built)), test::ToHex(VectorBytes(name)));
  }
}

TEST(DirectConnectBodies, BuildersGiveTheReferenceBytes) {
  // The two escaped bytes are one letter in UTF-8. The second escape ends by itself because the r
  // after it is not a hex digit; a following letter from a to f would be taken into the escape.
  EXPECT_EQ(Wire(BuildUserRegistrationInfo(kCallee, "Bob \xC3\x98rsted", "bob-callid")),
            VectorBytes("user_registration_info"));
  const std::vector<EndpointRecord> listen = {Way("127.0.0.1", 4443), Way("192.168.1.20", 4443)};
  EXPECT_EQ(Wire(BuildPeerConfiguration(kCalleeEndpoint, listen)),
            VectorBytes("peer_configuration_two"));
  // No addresses is a valid case: the body is still built, with the endpoint's name but no address
  // entry.
  EXPECT_EQ(Wire(BuildPeerConfiguration(kCalleeEndpoint, {})),
            VectorBytes("peer_configuration_none"));
  EXPECT_EQ(Wire(BuildTryAcceptDirect(kConference)), VectorBytes("try_accept_direct"));
  const std::vector<EndpointRecord> caller = {Way("127.0.0.1", 45001), Way("127.0.0.2", 45002)};
  EXPECT_EQ(Wire(BuildTryAcceptDirect(kConference, caller)),
            VectorBytes("try_accept_direct_addresses"));
  // An address whose blob cannot be built is left out rather than sent damaged.
  const std::vector<EndpointRecord> too_long = {Way(std::string(256, 'h').c_str(), 1)};
  // The 256-character host is the only address given, so leaving it out must produce exactly the
  // bytes of the empty list.
  EXPECT_EQ(Wire(BuildPeerConfiguration(kCalleeEndpoint, too_long)),
            VectorBytes("peer_configuration_none"));
}

// Uses the vectors that carry addresses and reads them with ReadPeerAddresses, the way the session
// sees a peer's body. The expected list must not be empty, or a reader that returns nothing would
// pass.
TEST(DirectConnectBodies, KeptAddressesMatchTheReference) {
  for (const char* name : {"peer_configuration_two", "peer_configuration_mixed",
                           "peer_configuration_many", "try_accept_direct_addresses"}) {
    SCOPED_TRACE(name);
    const std::vector<EndpointRecord> expected = VectorAddresses(name);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadPeerAddresses(VectorBody(name)), expected);
  }
}

// A caller's and a callee's session: bob is logged in; slot 1 holds alice's invitation while
// its probe runs, or slot 0 holds bob's own call to alice.
class DirectConnectTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ProcessSettings::Instance().set_disable_direct(0);
    FakeTransport::Script script;
    // The same two addresses stand in the try_accept_direct_addresses vector and in the
    // PeerConfiguration that UserAccessibleOnNamesThePeerOnlyWhereItMay expects. They can only be
    // changed together with both.
    script.listen_addresses = {AcceptEndpoint("127.0.0.1", 45001, "TCP"),
                               AcceptEndpoint("127.0.0.2", 45002, "TCP")};
    transport_.SetScript(script);
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    // Logs bob in with the display name and call id that the session must later send on in its
    // UserRegistrationInfo. Both are compared there through the builder, so the values have to
    // agree.
    DeliverLoginAnswer({{kKeyResult, 0},
                        {kKeyUserName, std::string(kCallee)},
                        {kKeyDisplayName, std::string("Bob \xC3\x98rsted")},
                        {kKeyCallId, std::string("bob-callid")},
                        {kKeyAutoLogin, false}});
    // Several tests move the clock or call Tick; with this timer gone they run only what belongs
    // to the call set-up.
    session_->timers().Cancel(kTimerBookSearch);
    // Replaces the network ping. An address answers when its port equals answering_port_: with
    // ports 6000 and 6001 offered and answering_port_ at 6001, only the second comes back. The
    // arguments are kept so that a test can check what was pinged, under which name and with what
    // budget.
    session_->set_peer_pinger(
        [this](std::span<const EndpointRecord> ways, const std::string& name, uint32_t budget_ms) {
          pinged_.assign(ways.begin(), ways.end());
          ping_names_.push_back(name);
          ping_budget_ms_ = budget_ms;
          std::vector<EndpointRecord> answered;
          for (const EndpointRecord& way : ways) {
            if (way.port == answering_port_) answered.push_back(way);
          }
          return answered;
        });
    // The login has sent and posted messages of its own. They are dropped so that each test counts
    // only what its own steps cause.
    transport_.Clear();
    host_.Clear();
  }

  void TearDown() override {
    // The setting belongs to the process and not to the session, so a test that switched direct
    // connections off would otherwise carry that into the tests after it.
    ProcessSettings::Instance().set_disable_direct(0);
    SessionTest::TearDown();
  }

  // What the incoming "Invite" leaves: slot 1 waits while its probe runs; the broker then
  // names the caller's endpoint (unless it is empty). What that sent is forgotten.
  void Invited(bool need_connect_info, const std::string& peer_endpoint = kCallerEndpoint,
               const char* conference = kConference) {
    ConferenceRecord& slot = session_->slot(kInvitedSlot);
    slot.conference_name = conference;
    slot.user_name = kCaller;
    slot.kind = 0;
    slot.need_connect_info = need_connect_info;
    slot.connection_mode = kUndecided;
    // The flag and the probe timer belong together: the flag keeps the invitation hidden while the
    // path is open, and the timer ends the wait when neither a ping nor a proof decides it.
    session_->RaiseFlags(KXS_INVITEPENDING);
    session_->timers().Arm(kTimerDirectProbe);
    // Comes after the slot and the flag are filled in, because the broker's naming is taken only
    // for the user that a set-up is waiting for. With need_connect_info set it also makes the
    // session send its two bodies, which the Clear below removes.
    if (!peer_endpoint.empty()) NamePeer(kCaller, peer_endpoint);
    transport_.Clear();
  }

  // The own call to alice, created and invited; the broker names alice's endpoint unless it
  // is empty.
  void Calling(int32_t kind = 0, int32_t state = 2, const std::string& peer_endpoint = "") {
    // Kind 0 is the one-to-one call and state 2 an invitation already sent. The slot is written
    // directly, so nothing is sent and no timer is armed for this call; only the naming at the end
    // goes through the session.
    ConferenceRecord& slot = session_->slot(kOwnCallSlot);
    slot.conference_name = kConference;
    slot.call_id = "alice-callid";
    slot.kind = kind;
    slot.state = state;
    slot.connection_mode = kUndecided;
    if (!peer_endpoint.empty()) NamePeer(kCaller, peer_endpoint);
  }

  // Sent from the home broker because the session accepts this message from no other source. It
  // also starts a new set-up for the call, after which the peer's addresses are taken once more.
  void NamePeer(const char* user, const std::string& endpoint) {
    DeliverConference(session_->server().home_broker, AccessibleOn(user, endpoint.c_str()));
  }

  // The source is what the session judges a sender by, apart from the link the message came over.
  // Tests change it to speak as the broker, the peer or a stranger.
  void DeliverConference(const std::string& source, const MessageContainer& body,
                         int kind = kEnvelopeKindRequest) {
    Deliver(kMsgConference, kind, Wire(body), kServiceConference, source);
  }
  void DeliverClient(const std::string& source, const MessageContainer& body,
                     int kind = kEnvelopeKindRequest) {
    Deliver(kMsgClient, kind, Wire(body), kServiceClient, source);
  }
  // As the transport delivers what came over a link the sender opened to us, claiming to be
  // the caller's endpoint.
  void DeliverOverAcceptedLink(uint32_t number, const char* service, const MessageContainer& body) {
    // Goes straight to Dispatch, because accepted_link has to be set on the finished view before
    // the session sees it. The envelope names the caller's endpoint as its source, so only that
    // mark tells it from a message of the real peer.
    auto made = MakeEnvelope(kEnvelopeKindRequest, kCallerEndpoint, session_->endpoint_name(),
                             service, Wire(body));
    made->view.accepted_link = true;
    session_->Dispatch(number, made->view);
  }

  // The caller's proof as it sends it: from 127.0.0.1, the address its ping comes from.
  static MessageContainer Proof(const char* conference = kConference) {
    // Tests that want this proof to succeed also set the same host as a ping source. Without a
    // ping from an announced host the proof still shows the invitation, but the call is relayed.
    const std::vector<EndpointRecord> caller = {Way("127.0.0.1", 45001)};
    return BuildTryAcceptDirect(conference, caller);
  }

  // The broker's message that a user can be reached on an endpoint: the method, the user and the
  // endpoint, each a string entry.
  static MessageContainer AccessibleOn(const char* user, const char* endpoint) {
    MessageContainer body;
    body.AddString(kKeyMethod, kMethodUserAccessibleOn);
    body.AddString(kKeyPeerName, user);
    body.AddString(kKeyPeerEndpoint, endpoint);
    return body;
  }

  // The peer's addresses: one per port given, on 127.0.0.1.
  static MessageContainer PeerAddresses(const char* name, std::vector<uint16_t> ports) {
    // The name is what the body claims and is independent of the source it is delivered from, so a
    // test can let the real peer speak for another endpoint.
    std::vector<EndpointRecord> ways;
    for (uint16_t port : ports) ways.push_back(Way("127.0.0.1", port));
    return BuildPeerConfiguration(name, ways);
  }

  // Reads back what the session stored for this endpoint under the current user. Entries are
  // numbered from 1 up to and including ConnectCount, and the loop stays within that range because
  // the result of GetConnect is used without a check.
  std::vector<EndpointRecord> StoredWays(const char* name) {
    std::vector<EndpointRecord> ways;
    EndpointList list(name, ConfigKey::kCurrentUser);
    for (int n = 1; n <= list.ConnectCount(); ++n) ways.push_back(*list.GetConnect(n)->record());
    return ways;
  }

  // Clears the three flags of a call set-up and nothing else. Slots and timers stay as they are,
  // so a loop over cases has to reset those itself.
  void SetUpFlagsCleared() { session_->ClearFlags(KXS_INVITED | KXS_INVITEPENDING | KXS_PEERINFO); }
  uint32_t Word() const { return session_->status_word(); }
  uint32_t Code() const { return session_->last_code(); }

  // Holds the addresses of the latest ping only, while ping_names_ grows by one with each ping.
  // The number of pings is therefore read from ping_names_.
  std::vector<EndpointRecord> pinged_;
  std::vector<std::string> ping_names_;
  uint32_t ping_budget_ms_ = 0;
  // Zero lets no address answer, since the tests offer no address with port 0 to the fixture's
  // pinger.
  uint16_t answering_port_ = 0;
};

// The broker may name the peer on two occasions: to a callee whose invitation is pending and comes
// from that same user, and to a caller whose one-to-one call is being set up. Each refused case
// breaks one of these conditions or comes from another source.
TEST_F(DirectConnectTest, UserAccessibleOnNamesThePeerOnlyWhereItMay) {
  struct Case {
    const char* name;
    bool pending;
    bool need_connect_info;
    int32_t kind;
    // The state is a set of bits: 1 for create sent, 2 for invited, 4 for media running and 8 for
    // hanging up. A name is taken in 1 and 2, but not in 2 | 8, where the call is invited and
    // already ending.
    int32_t state;
    const char* user;
    const char* source;        // null: the home broker
    std::size_t changed_slot;  // kIdleSlot: nothing changes
    bool sends_connect_info;
  };
  const Case cases[] = {
      {"callee, connect info asked", true, true, 0, 0, kCaller, nullptr, kInvitedSlot, true},
      {"callee, no connect info", true, false, 0, 0, kCaller, nullptr, kInvitedSlot, false},
      {"callee, another user", true, true, 0, 0, "carol", nullptr, kIdleSlot, false},
      {"caller, create sent", false, false, 0, 1, kCaller, nullptr, kOwnCallSlot, false},
      {"caller, invited", false, false, 0, 2, kCaller, nullptr, kOwnCallSlot, false},
      {"caller, media running", false, false, 0, 4, kCaller, nullptr, kIdleSlot, false},
      {"caller, hanging up", false, false, 0, 2 | 8, kCaller, nullptr, kIdleSlot, false},
      {"caller, idle", false, false, 0, 0, kCaller, nullptr, kIdleSlot, false},
      {"caller, a created conference", false, false, 2, 2, kCaller, nullptr, kIdleSlot, false},
      {"a peer may not name anyone", true, true, 0, 0, kCaller, kCallerEndpoint, kIdleSlot, false},
      {"a stranger may not name anyone", false, false, 0, 2, kCaller, kStranger, kIdleSlot, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < kConferenceSlots; ++i) session_->slot(i).ClearSlot();
    session_->slot(kInvitedSlot).endpoint_name.clear();
    session_->slot(kOwnCallSlot).endpoint_name.clear();
    SetUpFlagsCleared();
    if (c.pending) {
      // The empty endpoint keeps Invited from naming the peer, so the delivery below is the first
      // naming and its effects are the ones measured.
      Invited(c.need_connect_info, "");
    } else {
      Calling(c.kind, c.state);
    }
    transport_.Clear();
    const uint32_t code_before = Code();
    DeliverConference(c.source ? c.source : session_->server().home_broker,
                      AccessibleOn(c.user, "peer-endpoint-7"));
    // Both slots are looked at in each case, so a name that lands in the wrong slot fails as well
    // as one that is lost.
    for (std::size_t i : {kOwnCallSlot, kInvitedSlot}) {
      const bool changed = i == c.changed_slot;
      EXPECT_EQ(session_->slot(i).endpoint_name == "peer-endpoint-7", changed) << i;
    }
    if (c.changed_slot == kOwnCallSlot) {
      EXPECT_EQ(session_->slot(kOwnCallSlot).user_name, c.user);
    }
    // A message from the broker is handled and leaves the no-news code even if it changes no slot.
    // That tells a handled message without effect from one that was dropped because of its sender.
    if (c.source == nullptr) {
      EXPECT_EQ(Code(), kResultConferenceNoNews);
    } else {
      EXPECT_EQ(Code(), code_before) << "a sender that may not speak is not heard";
    }
    const std::vector<FakeTransport::Sent> sent = transport_.SentRequests();
    if (!c.sends_connect_info) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // Identity first, then addresses, both to the endpoint named a moment ago. They go out only
    // when the invitation asked for connect info.
    ASSERT_EQ(sent.size(), 2u);
    for (const FakeTransport::Sent& s : sent) {
      EXPECT_EQ(s.service, kServiceConference);
      EXPECT_EQ(s.destination, "peer-endpoint-7");
      EXPECT_EQ(s.tag, "");
      EXPECT_EQ(s.time_to_live_ms, kPeerInfoTimeToLiveMs);
    }
    EXPECT_EQ(sent[0].body,
              Wire(BuildUserRegistrationInfo(kCallee, "Bob \xC3\x98rsted", "bob-callid")));
    const std::vector<EndpointRecord> listen = {Way("127.0.0.1", 45001), Way("127.0.0.2", 45002)};
    EXPECT_EQ(sent[1].body, Wire(BuildPeerConfiguration(session_->endpoint_name(), listen)));
    session_->timers().Cancel(kTimerDirectProbe);
  }
}

TEST_F(DirectConnectTest, PeerRegistrationInfoTakesThePeersIdentity) {
  Invited(true);
  // The body names the right user and only the source is wrong, so the sender check alone has to
  // stop it.
  MessageContainer stranger_body = BuildUserRegistrationInfo(kCaller, "Not Alice", "666");
  DeliverConference(kStranger, stranger_body);
  EXPECT_EQ(session_->slot(kInvitedSlot).display_name, "");
  EXPECT_EQ(Word() & KXS_PEERINFO, 0u);
  EXPECT_TRUE(host_.Words().empty());

  // Now the sender is the peer but the user is not the one who invited. The message is handled, as
  // the code shows, yet nothing is taken from it.
  DeliverConference(kCallerEndpoint, BuildUserRegistrationInfo("carol", "Carol", "carol-1"));
  EXPECT_EQ(Code(), kResultConferenceNoNews);
  EXPECT_EQ(Word() & KXS_PEERINFO, 0u);

  DeliverConference(kCallerEndpoint, BuildUserRegistrationInfo(kCaller, "Alice A.", "alice-1"));
  EXPECT_EQ(session_->slot(kInvitedSlot).display_name, "Alice A.");
  EXPECT_EQ(session_->slot(kInvitedSlot).call_id, "alice-1");
  ASSERT_FALSE(host_.Words().empty());
  // The host hears of the change as a call state event, and the same word already carries the new
  // flag. The flag must therefore be raised before the event is posted.
  EXPECT_EQ(host_.Words().back() & kCodeMask, static_cast<uint32_t>(KXE_CALL_STATE));
  EXPECT_NE(host_.Words().back() & KXS_PEERINFO, 0u);
}

// The callee pings only if direct connections are enabled, the mode is undecided and the body
// names the sender's own endpoint. An answer gives mode 2 and shows the invitation at once.
// Silence leaves the mode at 4 until the probe is due, and then it becomes 0.
TEST_F(DirectConnectTest, CalleeModeFromThePeersAddresses) {
  struct Case {
    const char* name;
    bool disabled;
    int32_t mode_before;
    const char* claimed_name;  // the body's "Name"
    bool answers;
    bool probe_due;
    int32_t mode_after;
    bool shown;  // the invitation reaches the user
    bool pinged;
  };
  const Case cases[] = {
      {"direct connections disabled", true, kUndecided, kCallerEndpoint, true, false, 0, true,
       false},
      {"already relayed", false, 0, kCallerEndpoint, true, false, 0, true, false},
      {"some answered", false, kUndecided, kCallerEndpoint, true, false, 2, true, true},
      {"none answered, probe running", false, kUndecided, kCallerEndpoint, false, false, kUndecided,
       false, true},
      {"none answered, probe due", false, kUndecided, kCallerEndpoint, false, true, 0, true, true},
      {"another endpoint's name", false, kUndecided, "carol-endpoint", true, false, kUndecided,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored list outlives a case. The case with an answer leaves port 6001 behind, and the
    // later cases, which expect an empty list, would fail on it.
    EndpointList(kCallerEndpoint, ConfigKey::kCurrentUser).DeleteAll();
    ProcessSettings::Instance().set_disable_direct(c.disabled ? 1 : 0);
    session_->slot(kInvitedSlot).ClearSlot();
    Invited(false);
    session_->slot(kInvitedSlot).connection_mode = c.mode_before;
    // The clock passes the deadline by 100 ms but no Tick runs, so the timer is due and has not
    // fired. The arriving addresses themselves must find that the time is over and settle for the
    // relay.
    if (c.probe_due) clock_.Advance(std::chrono::milliseconds(kDirectProbeTimeoutMs + 100));
    pinged_.clear();
    answering_port_ = c.answers ? 6001 : 0;
    host_.Clear();

    DeliverConference(kCallerEndpoint, PeerAddresses(c.claimed_name, {6000, 6001}));
    const ConferenceRecord& slot = session_->slot(kInvitedSlot);
    EXPECT_EQ(slot.connection_mode, c.mode_after);
    EXPECT_EQ(!pinged_.empty(), c.pinged);
    // Showing the invitation moves it from pending to invited. Both flags are checked, since a
    // set-up that held both or neither would leave the user and the timers in disagreement.
    EXPECT_EQ((Word() & KXS_INVITED) != 0, c.shown);
    EXPECT_EQ((Word() & KXS_INVITEPENDING) == 0, c.shown);
    EXPECT_EQ(Code(), c.shown ? static_cast<uint32_t>(KXE_CALL_STATE) : kResultConferenceNoNews);
    if (c.shown) {
      EXPECT_TRUE(session_->timers().DeadlineOf(kTimerUserAnswer).has_value());
    }
    if (c.mode_after == 2) {
      // Two addresses were offered and only port 6001 answered, so only that one may be stored for
      // the connection to come.
      EXPECT_EQ(Hosts(StoredWays(kCallerEndpoint)), (std::vector<std::string>{"127.0.0.1:6001"}));
      EXPECT_EQ(ping_names_.back(), kCallerEndpoint);
      EXPECT_EQ(ping_budget_ms_, kPeerPingBudgetMs);
    } else {
      EXPECT_TRUE(StoredWays(kCallerEndpoint).empty());
    }
    // Callee and caller never send on this path.
    EXPECT_TRUE(transport_.SentWithMethod(kMethodTryAcceptDirect).empty());
    // A shown invitation arms this timer. Left running, it would let the next case pass its
    // deadline check without having armed anything.
    session_->timers().Cancel(kTimerUserAnswer);
    SetUpFlagsCleared();
  }
}

TEST_F(DirectConnectTest, PeerAnnouncingThisEndpointMeansTheOwnEndpoint) {
  // Here the broker names this session's own endpoint as the peer. The path then needs no ping:
  // mode 3 is set directly and the invitation is shown.
  Invited(false, session_->endpoint_name());
  DeliverConference(session_->endpoint_name(),
                    PeerAddresses(session_->endpoint_name().c_str(), {6000}));
  EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, 3);
  EXPECT_TRUE(pinged_.empty());
  EXPECT_NE(Word() & KXS_INVITED, 0u);
}

TEST_F(DirectConnectTest, OnlyPlainTcpAddressesArePingedAndStored) {
  Invited(false);
  answering_port_ = 0;
  // Every address the peer gives answers: what is stored is still only the plain ones.
  session_->set_peer_pinger(
      [this](std::span<const EndpointRecord> ways, const std::string&, uint32_t) {
        pinged_.assign(ways.begin(), ways.end());
        return pinged_;
      });
  MessageContainer mixed = VectorBody("peer_configuration_mixed");
  // The session ignores addresses whose body names another endpoint than the sender's. The
  // vector's address blobs are therefore moved to a new body that carries the caller's endpoint
  // name.
  MessageContainer renamed;
  renamed.AddString(kKeyMethod, kMethodPeerConfiguration);
  renamed.AddString(kKeyPeerName, kCallerEndpoint);
  mixed.Rewind();
  while (mixed.Next()) {
    uint32_t length = 0;
    // Null means the entry is not binary. Skipping those leaves the vector's own method and name
    // behind, which were replaced above.
    if (const uint8_t* blob = mixed.CurrentBinary(length)) {
      renamed.AddBinary(mixed.CurrentName(), blob, length);
    }
  }
  DeliverConference(kCallerEndpoint, renamed);
  EXPECT_EQ(pinged_, VectorAddresses("peer_configuration_mixed"));
  EXPECT_EQ(StoredWays(kCallerEndpoint), VectorAddresses("peer_configuration_mixed"));
  EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, 2);
}

TEST_F(DirectConnectTest, AddressesFromAnyoneButThePeerAreDropped) {
  Invited(false);
  answering_port_ = 6000;
  const std::string home = session_->server().home_broker;
  // Even the home broker, which may name the peer, may not give addresses on its behalf. The port
  // is set to answer, so an empty pinged_ shows that no ping was tried and not that one failed.
  for (const std::string& source : {std::string(kStranger), home}) {
    SCOPED_TRACE(source);
    DeliverConference(source, PeerAddresses(kCallerEndpoint, {6000}));
    EXPECT_TRUE(pinged_.empty());
    EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, kUndecided);
    EXPECT_NE(Word() & KXS_INVITEPENDING, 0u);
    EXPECT_TRUE(StoredWays(kCallerEndpoint).empty());
  }
  {
    // The peer's name over a link someone opened to us is only a claim.
    SCOPED_TRACE("over a link opened to us");
    DeliverOverAcceptedLink(kMsgConference, kServiceConference,
                            PeerAddresses(kCallerEndpoint, {6000}));
    EXPECT_TRUE(pinged_.empty());
    EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, kUndecided);
    EXPECT_TRUE(StoredWays(kCallerEndpoint).empty());
  }
  // A cleared slot forgets the endpoint of its last call: that peer does not speak for the
  // next invitation, which the broker did not name a peer for.
  session_->slot(kInvitedSlot).ClearSlot();
  session_->ClearFlags(KXS_INVITEPENDING);
  // A new invitation under another conference name, with no peer named yet. The caller's endpoint
  // is known only from the previous call, which must not count.
  Invited(false, "", "c18@TEST:1");
  ASSERT_EQ(session_->slot(kInvitedSlot).endpoint_name, "");
  DeliverConference(kCallerEndpoint, PeerAddresses(kCallerEndpoint, {6000}));
  // The ping source matches the proof's address and the conference name is the new one. The
  // missing name of the peer is thus the only thing left that can stop the proof.
  transport_.SetPingSources({"127.0.0.1"});
  DeliverClient(kCallerEndpoint, Proof("c18@TEST:1"));
  EXPECT_TRUE(pinged_.empty());
  EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, kUndecided);
  EXPECT_NE(Word() & KXS_INVITEPENDING, 0u);
  EXPECT_TRUE(host_.Words().empty());
}

// The caller's side of the path: when the callee's address answers, the caller sends one proof
// that names the conference, and when none answers it sends nothing. Its own mode stays undecided
// in both cases, so an answered ping alone does not settle the path for the caller.
TEST_F(DirectConnectTest, CallerProvesTheReachedPath) {
  Calling(0, 2, kCallerEndpoint);
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers);
    // Each case a set-up of its own: the addresses are taken once per set-up.
    NamePeer(kCaller, kCallerEndpoint);
    answering_port_ = answers ? 6000 : 0;
    transport_.Clear();
    DeliverConference(kCallerEndpoint, PeerAddresses(kCallerEndpoint, {6000}));
    EXPECT_EQ(Code(), kResultConferenceNoNews);
    EXPECT_EQ(session_->slot(kOwnCallSlot).connection_mode, kUndecided);
    const std::vector<FakeTransport::Sent> sent = transport_.SentRequests();
    if (!answers) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, kServiceClient);
    EXPECT_EQ(sent[0].destination, kCallerEndpoint);
    EXPECT_EQ(sent[0].tag, "");
    EXPECT_EQ(sent[0].time_to_live_ms, kTryAcceptDirectTimeToLiveMs);
    // With the caller's listen addresses (the fixture's), so the callee knows where from.
    EXPECT_EQ(sent[0].body, VectorBytes("try_accept_direct_addresses"));
    // The address that answered is stored on the caller's side too, although the mode has not
    // moved.
    EXPECT_EQ(Hosts(StoredWays(kCallerEndpoint)), (std::vector<std::string>{"127.0.0.1:6000"}));
  }
}

TEST_F(DirectConnectTest, ClientRequestsAndTheirOutcome) {
  // Makes the ping condition true for all cases, so that each refusal below comes from the kind,
  // the state, the conference or the sender.
  transport_.SetPingSources({"127.0.0.1"});
  // The table keeps pointers to these three bodies, so they must live until the loop has ended.
  MessageContainer proof = Proof();
  MessageContainer other_conference = Proof("c18@TEST:1");
  MessageContainer other_method;
  other_method.AddString(kKeyMethod, "Hello");
  other_method.AddString(kKeyPeerName, kConference);
  struct Case {
    const char* name;
    const MessageContainer* body;
    int kind;
    bool pending;
    int32_t mode;
    bool probe_due;
    const char* source;
    uint32_t code;  // 0: nothing heard
    int32_t mode_after;
  };
  // A proof counts only as a request from the peer, for the conference in the slot, while the
  // invitation is pending and undecided. If the probe is already due, the invitation is still
  // shown with the direct call code, but the mode becomes 0 and not 1.
  const Case cases[] = {
      {"proof while the probe runs", &proof, kEnvelopeKindRequest, true, kUndecided, false,
       kCallerEndpoint, KXE_DIRECT_CALL, 1},
      {"proof once the probe is due", &proof, kEnvelopeKindRequest, true, kUndecided, true,
       kCallerEndpoint, KXE_DIRECT_CALL, 0},
      {"proof after the invitation was shown", &proof, kEnvelopeKindRequest, false, 0, false,
       kCallerEndpoint, kResultClientNoNews, 0},
      {"proof with the mode decided", &proof, kEnvelopeKindRequest, true, 2, false, kCallerEndpoint,
       kResultClientNoNews, 2},
      {"proof of another conference", &other_conference, kEnvelopeKindRequest, true, kUndecided,
       false, kCallerEndpoint, kResultClientNoNews, kUndecided},
      {"another request", &other_method, kEnvelopeKindRequest, true, kUndecided, false,
       kCallerEndpoint, kResultClientNoNews, kUndecided},
      {"returned", &proof, kEnvelopeKindReturned, true, kUndecided, false, kCallerEndpoint,
       kResultClientNoNews, kUndecided},
      {"a reply", &proof, kEnvelopeKindReply, true, kUndecided, false, kCallerEndpoint,
       kResultConferenceNoNews, kUndecided},
      {"proof from a stranger", &proof, kEnvelopeKindRequest, true, kUndecided, false, kStranger, 0,
       kUndecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < kConferenceSlots; ++i) session_->slot(i).ClearSlot();
    SetUpFlagsCleared();
    Invited(false);
    session_->slot(kInvitedSlot).connection_mode = c.mode;
    // Takes the pending flag away after Invited has filled the slot, which is how things stand
    // once the invitation has been shown: the conference name still matches but nothing waits for
    // a proof.
    if (!c.pending) SetUpFlagsCleared();
    if (c.probe_due) clock_.Advance(std::chrono::milliseconds(kDirectProbeTimeoutMs + 100));
    const uint32_t before = Code();
    DeliverClient(c.source, *c.body, c.kind);
    EXPECT_EQ(Code(), c.code == 0 ? before : c.code);
    EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, c.mode_after);
    const bool shown = c.code == static_cast<uint32_t>(KXE_DIRECT_CALL);
    if (c.pending) {
      EXPECT_EQ((Word() & KXS_INVITED) != 0, shown);
    }
  }
  // An unreadable body.
  Deliver(kMsgClient, kEnvelopeKindRequest, {1, 2, 3}, kServiceClient, kCallerEndpoint);
  // The sender is the named peer, so the body is looked at, and three bytes that do not parse end
  // in the bad reply code. From a stranger the last code would not have changed.
  EXPECT_EQ(Code(), static_cast<uint32_t>(KXE_BAD_REPLY));
}

// The session's user records last through the whole loop, so each case brings its own display
// name. The first case teaches "Alice A." for the caller; when a later one sends "Planted 2" for
// the same user, finding that name would show the record was overwritten.
TEST_F(DirectConnectTest, PeerRegistrationInfoTeachesOnlyThePeersOwnUser) {
  struct Case {
    const char* name;
    const char* source;
    const char* user;
    const char* display;
    bool accepted_link;
    bool learnt;
  };
  const Case cases[] = {
      {"the peer's own user", kCallerEndpoint, kCaller, "Alice A.", false, true},
      {"another user named by the peer", kCallerEndpoint, "carol", "Planted 1", false, false},
      {"the peer's user from a stranger", kStranger, kCaller, "Planted 2", false, false},
      {"the peer's user over a link opened to us", kCallerEndpoint, kCaller, "Planted 3", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->slot(kInvitedSlot).ClearSlot();
    SetUpFlagsCleared();
    Invited(true);
    const MessageContainer body = BuildUserRegistrationInfo(c.user, c.display, "id-7");
    if (c.accepted_link) {
      DeliverOverAcceptedLink(kMsgConference, kServiceConference, body);
    } else {
      DeliverConference(c.source, body);
    }
    // The user may be unknown, as carol is here, so a null record counts as not learnt.
    const UserRecord* known = session_->users().FindUser(c.user);
    EXPECT_EQ(known != nullptr && known->display_name == c.display, c.learnt);
    EXPECT_EQ(session_->slot(kInvitedSlot).display_name == c.display, c.learnt);
    EXPECT_EQ((Word() & KXS_PEERINFO) != 0, c.learnt);
    session_->timers().Cancel(kTimerDirectProbe);
  }
}

// A peer's addresses are taken once per call set-up, while the path is open: more of them
// neither ping again nor move a decided path.
TEST_F(DirectConnectTest, PeerAddressesAreTakenOncePerSetUp) {
  struct Case {
    const char* name;
    bool callee;
    int32_t mode;
    int repeats;
    size_t pings;
  };
  const Case cases[] = {
      {"caller, repeated while undecided", false, kUndecided, 5, 1},
      {"callee, repeated while undecided", true, kUndecided, 5, 1},
      {"caller, the peer connects already", false, 1, 3, 0},
      {"callee, this side connects already", true, 2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < kConferenceSlots; ++i) session_->slot(i).ClearSlot();
    SetUpFlagsCleared();
    if (c.callee) {
      Invited(false);
    } else {
      Calling(0, 2, kCallerEndpoint);
    }
    const std::size_t index = c.callee ? kInvitedSlot : kOwnCallSlot;
    session_->slot(index).connection_mode = c.mode;
    // Nobody answers, because an answer would move the callee to mode 2 and the repeats would then
    // be refused for the decided mode and not for being repeats.
    answering_port_ = 0;
    ping_names_.clear();
    for (int i = 0; i < c.repeats; ++i) {
      // Each repeat brings a new port, 6000 to 6004 in the longest case. The later bodies
      // therefore cannot be passed over merely for being equal to the first; they are ignored
      // because the set-up has already taken its addresses.
      DeliverConference(kCallerEndpoint,
                        PeerAddresses(kCallerEndpoint, {static_cast<uint16_t>(6000 + i)}));
    }
    EXPECT_EQ(ping_names_.size(), c.pings);
    EXPECT_EQ(session_->slot(index).connection_mode, c.mode);
    session_->timers().Cancel(kTimerDirectProbe);
  }
  // The broker naming the peer again starts a new set-up.
  for (std::size_t i = 0; i < kConferenceSlots; ++i) session_->slot(i).ClearSlot();
  SetUpFlagsCleared();
  Calling(0, 2, kCallerEndpoint);
  ping_names_.clear();
  // Both deliveries carry the same address and only the naming between them differs. Two pings in
  // the end show that the naming reopened the set-up.
  DeliverConference(kCallerEndpoint, PeerAddresses(kCallerEndpoint, {6000}));
  NamePeer(kCaller, kCallerEndpoint);
  DeliverConference(kCallerEndpoint, PeerAddresses(kCallerEndpoint, {6000}));
  EXPECT_EQ(ping_names_.size(), 2u);
}

// The callee lets the caller's streams in only from where the caller is: an address the
// caller announced with its proof through the broker, from which its ping came. Where that
// cannot be told the call is relayed.
TEST_F(DirectConnectTest, TheProofLetsTheCallerInOnlyFromWhereItIs) {
  const std::vector<EndpointRecord> translated = {Way("10.0.0.5", 45001)};
  struct Case {
    const char* name;
    MessageContainer proof;
    std::vector<std::string> pinged_from;
    bool accepted_link;
    int32_t mode;
    uint32_t code;
    std::vector<std::string> allowed;
  };
  // The allowed hosts are those both announced in the proof and seen as a ping source. In the
  // first case one host is announced and two have pinged, so one is left and the mode is 1. In the
  // others the overlap is empty or the link does not count, and the call is relayed with the plain
  // call state code.
  const Case cases[] = {
      {"announced and pinged from there",
       Proof(),
       {"127.0.0.2", "127.0.0.1"},
       false,
       1,
       KXE_DIRECT_CALL,
       {"127.0.0.1"}},
      {"announced, no ping", Proof(), {}, false, 0, KXE_CALL_STATE, {}},
      {"pinged from elsewhere (a translated address)",
       BuildTryAcceptDirect(kConference, translated),
       {"203.0.113.7"},
       false,
       0,
       KXE_CALL_STATE,
       {}},
      {"nothing announced",
       BuildTryAcceptDirect(kConference),
       {"127.0.0.1"},
       false,
       0,
       KXE_CALL_STATE,
       {}},
      {"over a link opened to us", Proof(), {"127.0.0.1"}, true, 0, KXE_CALL_STATE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < kConferenceSlots; ++i) session_->slot(i).ClearSlot();
    SetUpFlagsCleared();
    Invited(true);
    transport_.SetPingSources(c.pinged_from);
    if (c.accepted_link) {
      DeliverOverAcceptedLink(kMsgClient, kServiceClient, c.proof);
    } else {
      DeliverClient(kCallerEndpoint, c.proof);
    }
    const ConferenceRecord& slot = session_->slot(kInvitedSlot);
    EXPECT_EQ(slot.connection_mode, c.mode);
    EXPECT_EQ(Code(), c.code);
    EXPECT_NE(Word() & KXS_INVITED, 0u) << "the invitation reaches the user either way";
    std::vector<std::string> allowed;
    for (const EndpointRecord& way : slot.endpoints) allowed.push_back(way.host);
    EXPECT_EQ(allowed, c.allowed);
    // Hands the session's current view to the transport, which does not follow changes in the slot
    // by itself within this test. Only after that can the transport's list be compared.
    session_->UpdateExpectedPeers(false);
    const std::vector<ExpectedPeer> expected = transport_.ExpectedPeers();
    if (c.allowed.empty()) {
      EXPECT_TRUE(expected.empty());
    } else {
      // The transport gets the hosts together with the peer's endpoint name, so a link must fit
      // both. A relayed call leaves the list empty.
      EXPECT_EQ(expected, (std::vector<ExpectedPeer>{{kCallerEndpoint, c.allowed}}));
    }
    session_->timers().Cancel(kTimerUserAnswer);
  }
}

// The transport takes the peer's own links only while its call is set up or runs, and only
// from the hosts the peer announced through the broker.
TEST_F(DirectConnectTest, TheTransportExpectsTheNamedPeerFromItsAnnouncedHosts) {
  Calling(0, 2, kCallerEndpoint);
  answering_port_ = 6000;
  // The peer is named but has announced no address yet. A name without hosts is not enough for the
  // transport to expect anyone.
  session_->UpdateExpectedPeers(false);
  EXPECT_TRUE(transport_.ExpectedPeers().empty()) << "nothing announced yet";

  DeliverConference(kCallerEndpoint, PeerAddresses(kCallerEndpoint, {6000}));
  session_->UpdateExpectedPeers(false);
  const std::vector<ExpectedPeer> announced = {{kCallerEndpoint, {"127.0.0.1"}}};
  EXPECT_EQ(transport_.ExpectedPeers(), announced);

  // What a link opened to us says changes nothing.
  const std::vector<EndpointRecord> stranger = {Way("127.0.0.2", 6000)};
  // Names the right endpoint but a different host. If it were taken, the expected host would
  // change or a second one would appear.
  MessageContainer elsewhere = BuildPeerConfiguration(kCallerEndpoint, stranger);
  DeliverOverAcceptedLink(kMsgConference, kServiceConference, elsewhere);
  session_->UpdateExpectedPeers(false);
  EXPECT_EQ(transport_.ExpectedPeers(), announced);

  // A running call keeps it; a hang-up ends it (the tick tells the transport).
  session_->slot(kOwnCallSlot).state = kSlotStateMedia;
  session_->Tick();
  EXPECT_EQ(transport_.ExpectedPeers(), announced);
  // The media bit stays set and hanging up is added to it. The call still counts as running by its
  // first bit, so the second must win for the peer to be dropped.
  session_->slot(kOwnCallSlot).state |= kSlotStateHangingUp;
  session_->Tick();
  EXPECT_TRUE(transport_.ExpectedPeers().empty());
}

TEST_F(DirectConnectTest, ProbeTimerShowsTheInvitationRelayed) {
  Invited(true);
  // Ticks 200 ms before the deadline, where nothing may happen, and after the 400 ms below again
  // 200 ms past it, where the probe ends. The margin on both sides keeps the test clear of the
  // exact moment.
  clock_.Advance(std::chrono::milliseconds(kDirectProbeTimeoutMs - 200));
  session_->Tick();
  EXPECT_NE(Word() & KXS_INVITEPENDING, 0u);
  clock_.Advance(std::chrono::milliseconds(400));
  session_->Tick();
  EXPECT_EQ(Word() & KXS_INVITEPENDING, 0u);
  EXPECT_NE(Word() & KXS_INVITED, 0u);
  EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, 0);
  ASSERT_FALSE(host_.Words().empty());
  EXPECT_EQ(host_.Words().back() & kCodeMask, static_cast<uint32_t>(KXE_CALL_STATE));
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerUserAnswer).has_value());

  // Without a pending invitation the timer does nothing.
  host_.Clear();
  session_->slot(kInvitedSlot).connection_mode = 2;
  // Called directly, as the timer has already run. The mode is 2 so that a timeout which ignored
  // the missing flag would show by turning it into 0.
  session_->OnDirectProbeTimeout();
  EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, 2);
  EXPECT_TRUE(host_.Words().empty());
}

// Uses the engine and sockets on loopback with PingPeerAddresses itself, where the tests above
// replace the ping by a lambda.
class PeerPingTest : public NetCoreTest {};

TEST_F(PeerPingTest, OnlyTheAnsweringAddressIsKept) {
  StartEngine();
  // A port nobody listens on any more refuses at once.
  uint16_t closed_port = 0;
  {
    // The listener exists only to obtain a port number that was free. It closes at the end of this
    // block, before the ping, and that order is what makes the address refuse.
    auto closed = ListenOnLoopback();
    ASSERT_NE(closed, nullptr);
    closed_port = PortOf(*closed);
  }
  const std::vector<EndpointRecord> ways = {Way("127.0.0.1", closed_port),
                                            Way("127.0.0.1", port_, "Tcp")};
  // The refusing address stands first in the list, so the result also shows that one failure does
  // not keep the next address from being tried. The budget of 1000 ms is the third argument.
  const std::vector<EndpointRecord> answered = PingPeerAddresses(ways, "peer", 1000);
  EXPECT_EQ(Hosts(answered), (std::vector<std::string>{"127.0.0.1:" + std::to_string(port_)}));
  // An empty list is allowed and gives an empty result.
  EXPECT_TRUE(PingPeerAddresses({}, "peer", kPeerPingBudgetMs).empty());
}

}  // namespace
}  // namespace morvelta::testing
