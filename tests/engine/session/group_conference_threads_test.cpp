// Group conferences through the session thread: the "Call" and "Invite" commands, and what the
// receivers ask from their own thread (a participant's stream, its status, the own filter,
// the media format a participant sends) while the session thread stores announcements.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/servers/server_list.h"
#include "engine/session/group_messages.h"
#include "engine/session/media_negotiation.h"
#include "engine/session/peer_connection_table.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "platform/variant/variant.h"
#include "tests/engine/session/fake_channel_factory.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

using Side = FakeChannelFactory::Side;
using Reaction = FakeChannelFactory::Reaction;
// The broker's replies in these tests carry this full room name, while the "Call" commands pass
// "@c_room".
constexpr char kRoom[] = "room@TEST:1";

// Polls the condition about once a millisecond and gives up after 20 seconds with false. The
// condition is tested before the deadline, so one that already holds returns true without
// sleeping. It runs on the calling thread while the session thread works, so it should only read
// state that may be read from there.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Brings a session up to the logged-in state as "alice", with the fake transport and channels in
// place of a broker. The tests play the broker by posting message bodies to the session thread,
// then wait for a visible effect.
class GroupThreadsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetServer(kServerId, "127.0.0.1", "5050");
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    // Both directions connect at once by default; a test that needs a pending channel changes the
    // reaction afterwards.
    channels_.SetReaction(Side::kSend, Reaction::kConnect);
    channels_.SetReaction(Side::kReceive, Reaction::kConnect);
    session_->SetChannelFactory(channels_);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
    ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
    // Post addresses its envelopes to this name, so it has to be filled before the login answer
    // below is posted.
    own_name_ = transport_.OwnName();
    Post(Body({{kKeyMethod, std::string(kMethodUserLoggedin)},
               {kKeyResult, 0},
               {kKeyUserName, std::string("alice")},
               {kKeyAutoLogin, true}}),
         kMsgLogin, kServiceLogin);
    // Post only queues the answer, so the status bit is what tells that the session thread has
    // handled it.
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_LOGGEDIN) != 0; }));
  }
  void TearDown() override {
    // The session was built on the root node, transport, clock and random source, so it goes
    // before the base fixture is torn down.
    session_.reset();
    SessionTest::TearDown();
  }

  // Queues an envelope from "TEST:1" on the session thread and returns before it is handled. The
  // defaults suit conference messages; login and room creation pass their own service.
  void Post(const std::vector<uint8_t>& body, uint32_t number = kMsgConference,
            const std::string& service = kServiceMultiConference) {
    kx::Message message =
        MakeEnvelopeMessage(number, kEnvelopeKindRequest, "TEST:1", own_name_, service, body);
    ASSERT_TRUE(kx::PostThreadMessage(session_->thread_id(), message));
  }
  // The value is a by-value copy, so anything the command writes back into it is lost to the
  // caller.
  int Command(const char* name, kx::Variant value) {
    return session_->OnCommand(kOpExecute, name, &value);
  }
  // Alice joins olga's room through "Call" [3, ...] and the broker lets her in.
  void Join() {
    ASSERT_EQ(
        Command(kCommandCall, kx::Variant::Array({kx::Variant::I4(3), kx::Variant::Bstr("@c_room"),
                                                  kx::Variant::Bstr("pw")})),
        kNodeDone);
    ASSERT_EQ(transport_.SentWithMethod(kMethodJoin).size(), 1u);
    // The user name here is olga, not the logged-in alice, which makes this a room that someone
    // else owns.
    Post(Body({{kKeyMethod, std::string(kMethodJoin)},
               {kKeyResult, kJoinResultJoined},
               {kKeyConference, std::string(kRoom)},
               {kKeyUserName, std::string("olga")}}));
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_CONFERENCE) != 0; }));
  }
  // A participant announced with capabilities that send G.723.1; waits for its event.
  int32_t Announce(const std::string& user) {
    // Returns the lparam of the newest host post as the participant's id, or -1 if nothing was
    // posted. This holds as long as no other event reaches the host after the participant's own.
    ClientCaps caps;
    caps.ResetOwn(256);
    MediaFormat format;
    format.SetAudio(8000, kAudioTagG7231, kNoAudioDuration);
    caps.SetMediaFormat(format);
    std::vector<uint8_t> blob;
    EXPECT_TRUE(caps.Serialize(blob));
    // The count is taken before posting, otherwise an event that arrives quickly would be included
    // and the wait would never see growth. With 4 words before, the wait ends at 5.
    const std::size_t before = host_.Words().size();
    Post(Body({{kKeyMethod, std::string(kMethodReceiverConnected)},
               {kKeyResult, kParticipantNew},
               {kKeyUserName, user},
               {kKeyName, "strm-" + user},
               {kKeyType, kPeerTypeBroker},
               {kKeyMediaFilter, 7},
               {kKeyClientCaps, blob}}));
    EXPECT_TRUE(WaitUntil([&] { return host_.Words().size() > before; }));
    const auto posts = host_.Posts();
    return posts.empty() ? -1 : static_cast<int32_t>(posts.back().lparam);
  }

  FakeChannelFactory channels_;
  std::string own_name_;
};

TEST_F(GroupThreadsTest, TheReceiversAskFromTheirOwnThread) {
  Join();
  // Set only after joining, so that opening bob's stream stays pending until Signal is called.
  channels_.SetReaction(Side::kReceive, Reaction::kWait);
  const int32_t bob = Announce("bob");
  std::string name;
  std::unique_ptr<ReceiveChannel> channel;
  uint32_t filter = 0;
  int result = 0;
  std::thread receiver([&] { result = session_->GetReceiverState(bob, &name, &channel, &filter); });
  // Seeing bob's receive start proves that the receiver thread has got as far as opening the
  // channel before carol is announced.
  ASSERT_TRUE(WaitUntil([&] {
    const auto starts = channels_.Starts();
    return !starts.empty() && starts.back().side == Side::kReceive &&
           starts.back().other_user == "bob";
  }));
  // The session thread goes on meanwhile.
  const int32_t carol = Announce("carol");
  // Ids are handed out in sequence, so carol's follows bob's even though his channel is still
  // opening.
  EXPECT_EQ(carol, bob + 1);
  channels_.Signal(Side::kReceive, 2);
  // The receiver thread writes result, name, channel and filter by reference, so they may be read
  // only after the join.
  receiver.join();
  EXPECT_EQ(result, kReceiverOpened);
  EXPECT_NE(channel, nullptr);
  EXPECT_EQ(name, "bob");
  uint32_t status = 0;
  EXPECT_TRUE(session_->GetParticipantStatus("bob", &status));
  // This is the media filter value 7 that Announce put in bob's record.
  EXPECT_EQ(status, 7u);

  // The filter for a participant goes out on the session thread; no answer is waited for.
  EXPECT_EQ(session_->ConnectReceiver("bob", 1), 0);
  EXPECT_EQ(transport_.SentWithMethod(kMethodConnectReceiver).size(), 1u);
  // A null user is refused with KXE_BUSY.
  EXPECT_EQ(session_->ConnectReceiver(nullptr, 1), KXE_BUSY);

  // The media format a participant sends comes from its record.
  MediaFormat out;
  EXPECT_EQ(session_->NegotiateMediaFormat("bob", &out), kNegotiationUsable);
  EXPECT_EQ(out.audio_rate_hz, 8000u);
  EXPECT_EQ(out.audio_tag, kAudioTagG7231);
  // No receiver was opened for carol, so her announced capabilities alone are enough, whereas a
  // user who was never announced is unknown.
  EXPECT_EQ(session_->NegotiateMediaFormat("carol", &out), kNegotiationUsable);
  EXPECT_EQ(session_->NegotiateMediaFormat("stranger", &out), kNegotiationUnknownUser);
}

TEST_F(GroupThreadsTest, TheOwnerInvitesThroughTheCommand) {
  // Invite can be executed but not read: a get is answered as an unknown command.
  EXPECT_EQ(session_->OnCommand(kOpGet, kCommandInvite, nullptr), kNodeUnknownCommand);
  // The first element is 11 here, where Join passes 3, and the test answers it with
  // "ConferenceCreated" before the join reply.
  EXPECT_EQ(
      Command(kCommandCall, kx::Variant::Array({kx::Variant::I4(11), kx::Variant::Bstr("@c_room"),
                                                kx::Variant::Bstr("pw")})),
      kNodeDone);
  Post(Body({{kKeyMethod, std::string("ConferenceCreated")},
             {kKeyResult, 1},
             {kKeyName, std::string(kRoom)}}),
       kMsgConference, kServiceConference);
  // The user name matches the login name, so alice is the owner of this room, unlike in Join.
  Post(Body({{kKeyMethod, std::string(kMethodJoin)},
             {kKeyResult, kJoinResultJoined},
             {kKeyConference, std::string(kRoom)},
             {kKeyUserName, std::string("alice")}}));
  // The invitation needs the conference state, which is set only once the session thread has
  // handled both replies.
  ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_CONFERENCE) != 0; }));
  EXPECT_EQ(Command(kCommandInvite, kx::Variant::Bstr("q-callid")), kNodeDone);
  const auto sent = transport_.SentWithMethod(kMethodInvite);
  ASSERT_EQ(sent.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(sent[0].body));
  EXPECT_STREQ(body.GetString(kKeyCallId), "q-callid");
  // The invitation names the room as it was given to "Call", not by the full name from the
  // broker's replies.
  EXPECT_STREQ(body.GetString(kKeyName), "@c_room");
}

}  // namespace
}  // namespace morvelta::testing
