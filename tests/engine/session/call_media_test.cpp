// The media connect of an accepted call on fake channels: where each kind and mode connects,
// what each connect type starts, and how the wait for both channels ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/stream/stream_constants.h"
#include "tests/engine/session/call_fixture.h"

namespace morvelta::testing {
namespace {

using How = FakeChannelFactory::How;

// Writes an accepted call straight into a slot, without the invite and accept messages, so each
// case starts right at the media connect.
class CallMediaTest : public CallTest {
 protected:
  // The current call in `slot` of `kind` in `mode`, accepted, with a peer endpoint.
  void Current(std::size_t index, int32_t kind, int32_t mode) {
    // Comes first because it clears the slots and flags that are filled below. It also empties the
    // recorded posts, so Media() later shows this case alone.
    ResetCalls();
    ConferenceRecord& slot = session_->slot(index);
    slot.conference_name = kConferenceName;
    slot.user_name = "bob";
    slot.endpoint_name = "bob-endpoint";
    slot.kind = kind;
    slot.connection_mode = mode;
    // MediaTarget moves the slot on from this state to kSlotStateMedia, so every case has to set
    // it again.
    slot.state = kSlotStateAccepted;
    EndpointRecord peer;
    peer.host = "127.0.0.2";
    peer.port = 4443;
    slot.endpoints = {peer};
    session_->set_current_slot(index);
    session_->RaiseFlags(KXS_CONFERENCE);
  }
};

// The kind can override the mode: mode 1 is "accept both" for kind 0 but "send only" for kind 2,
// and kind 3 uses the broker even in mode 2. An unknown mode such as 9 also falls back to the
// broker.
TEST_F(CallMediaTest, ConnectTypeAndTargetByKindAndMode) {
  struct Case {
    int32_t kind;
    int32_t mode;
    ConnectType type;
    std::string target;
  };
  const std::string own = session_->endpoint_name();
  const Case cases[] = {
      {0, 0, ConnectType::kBroker, "TEST:1"},
      {0, 4, ConnectType::kBroker, "TEST:1"},
      {0, 1, ConnectType::kAcceptBoth, "bob-endpoint"},
      {0, 2, ConnectType::kConnectBoth, "bob-endpoint"},
      {0, 3, ConnectType::kSelf, own},
      {0, 9, ConnectType::kBroker, "TEST:1"},
      {2, 1, ConnectType::kSendOnly, "TEST:1"},
      {3, 2, ConnectType::kBroker, "TEST:1"},
      {4, 0, ConnectType::kSendOnly, "TEST:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.mode));
    Current(0, c.kind, c.mode);
    std::string name;
    std::string target;
    EXPECT_EQ(session_->MediaTarget(&name, &target), c.type);
    EXPECT_EQ(name, kConferenceName);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(session_->slot(0).state, kSlotStateMedia);
  }
  // The intercom: its host and port.
  Current(0, kSlotKindIntercom, 0);
  // The host and port come from this message, not from the endpoint that Current gave the slot.
  FromBroker({{kKeyMethod, std::string(kMethodSenderConnected)},
              {kKeyResult, 2},
              {kKeyHost, std::string("10.1.2.255")},
              {kKeyPort, 6000}});
  // Set again after the message, so MediaTarget starts from an accepted call whatever the message
  // did to the state.
  session_->slot(0).state = kSlotStateAccepted;
  std::string name;
  std::string target;
  EXPECT_EQ(session_->MediaTarget(&name, &target), ConnectType::kDirectUdp);
  EXPECT_EQ(name, "10.1.2.255");
  // For this type the two outputs change their meaning: the name carries the host, and the target
  // carries the port as decimal text.
  EXPECT_EQ(target, "6000");
  // The broker is what follows the first '@'; without one, the home broker.
  for (const auto& [conference, broker] :
       {std::pair<std::string, std::string>{"c9@EDGE:2@relay", "EDGE:2@relay"},
        {"c9", "TEST:1"},
        {"c9@", "TEST:1"}}) {
    SCOPED_TRACE(conference);
    Current(0, 0, kModeRelay);
    // Replaces the name that Current has just stored, so it must follow that call. "c9@" has
    // nothing after its '@' and is treated like "c9".
    session_->slot(0).conference_name = conference;
    EXPECT_EQ(session_->MediaTarget(&name, &target), ConnectType::kBroker);
    EXPECT_EQ(target, broker);
  }
  // No conference: nothing.
  ResetCalls();
  // The target still holds "TEST:1" from the loop, so the empty strings below show that both
  // outputs are cleared.
  EXPECT_EQ(session_->MediaTarget(&name, &target), ConnectType::kBroker);
  EXPECT_EQ(name, "");
  EXPECT_EQ(target, "");
}

TEST_F(CallMediaTest, WhatEachConnectTypeStarts) {
  // The peers are filled only for a side that accepts; a connecting side passes an empty list.
  struct Expected {
    How how;
    bool tuned;
    std::vector<std::string> peers;
  };
  struct Case {
    const char* name;
    int32_t kind;
    int32_t mode;
    // Entry 0 is the send channel and entry 1 the receive channel. The length is checked too, so
    // "send only" also proves that no receive channel is started.
    std::vector<Expected> send_then_receive;
    std::string target;
  };
  const std::vector<std::string> peer = {"127.0.0.2"};
  const Case cases[] = {
      {"broker", 0, 0, {{How::kConnect, false, {}}, {How::kConnect, false, {}}}, "TEST:1"},
      {"accept both",
       0,
       1,
       {{How::kAccept, false, peer}, {How::kAccept, true, peer}},
       "bob-endpoint"},
      {"connect both",
       0,
       2,
       {{How::kConnect, true, {}}, {How::kConnect, false, {}}},
       "bob-endpoint"},
      {"send only", 2, 0, {{How::kConnect, false, {}}}, "TEST:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new factory for each case keeps its list of starts free of those from the cases before.
    FakeChannelFactory channels;
    channels.SetReaction(Side::kSend, Reaction::kConnect);
    channels.SetReaction(Side::kReceive, Reaction::kConnect);
    session_->SetChannelFactory(channels);
    Current(0, c.kind, c.mode);
    session_->ConnectMedia();
    EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_CONNECTED});
    const auto starts = channels.Starts();
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same
    // position.
    ASSERT_EQ(starts.size(), c.send_then_receive.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(starts[i].side, i == 0 ? Side::kSend : Side::kReceive);
      EXPECT_EQ(starts[i].how, c.send_then_receive[i].how);
      // In "accept both" the receive side is the tuned one, in "connect both" the send side.
      EXPECT_EQ(starts[i].tuned, c.send_then_receive[i].tuned);
      EXPECT_EQ(starts[i].peer_addresses, c.send_then_receive[i].peers);
      EXPECT_EQ(starts[i].conference, kConferenceName);
      EXPECT_EQ(starts[i].own_user, kAlice);
      EXPECT_EQ(starts[i].other_user, "bob");
      EXPECT_EQ(starts[i].target, c.target);
      EXPECT_EQ(starts[i].tracks, (std::vector<uint8_t>{1, 2, 255}));
      // The time-out given to a start stays at 20000 although the fixture sets the session's media
      // time-out to 50 ms: the two are separate limits.
      EXPECT_EQ(starts[i].timeout_ms, 20000u);
    }
  }
  // The factories of the loop have gone out of scope, so the session gets back the one that lives
  // as long as the fixture.
  session_->SetChannelFactory(channels_);
}

TEST_F(CallMediaTest, TheOwnEndpointAcceptsOnlyItself) {
  Current(0, 0, kModeSelf);
  EndpointRecord own;
  own.host = "127.0.0.1";
  own.port = 4443;
  // own() gives read-only access, so the cast is needed to plant an endpoint in the session's own
  // record.
  const_cast<ConferenceRecord&>(session_->own()).endpoints = {own};
  session_->ConnectMedia();
  EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_CONNECTED});
  const auto starts = channels_.Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].how, How::kConnect);
  EXPECT_EQ(starts[1].how, How::kAccept);
  EXPECT_EQ(starts[1].peer_addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(starts[0].target, session_->endpoint_name());
}

TEST_F(CallMediaTest, HowTheWaitEnds) {
  struct Case {
    const char* name;
    Reaction send;
    Reaction receive;
    bool refuse_receive;
    uintptr_t media;
    int resets;  // of each channel
  };
  // One side's failure is enough to fail the call, and then both channels are reset once,
  // including the one that had connected. The "time-out" case ends quickly because of the
  // fixture's 50 ms limit.
  const Case cases[] = {
      {"both connected", Reaction::kConnect, Reaction::kConnect, false, KXM_MEDIA_CONNECTED, 0},
      {"one dropped", Reaction::kConnect, Reaction::kDrop, false, KXM_MEDIA_FAILED, 1},
      {"time-out", Reaction::kConnect, Reaction::kWait, false, KXM_MEDIA_FAILED, 1},
      {"start refused", Reaction::kConnect, Reaction::kConnect, true, KXM_MEDIA_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelFactory channels;
    channels.SetReaction(Side::kSend, c.send);
    channels.SetReaction(Side::kReceive, c.receive);
    // The refusal takes effect although this side's reaction is to connect, since the start itself
    // fails.
    if (c.refuse_receive) channels.RefuseStarts(Side::kReceive);
    session_->SetChannelFactory(channels);
    // Uses slot 1 to show that the connect follows the current slot and not simply the first one.
    Current(1, 0, kModeRelay);
    session_->ConnectMedia();
    // Exactly one post is expected, so a failure must not be reported once per channel.
    EXPECT_EQ(Media(), std::vector<uintptr_t>{c.media});
    EXPECT_EQ(channels.ResetCount(Side::kSend), c.resets);
    EXPECT_EQ(channels.ResetCount(Side::kReceive), c.resets);
    // The channels stay with the call for the sender and the receiver to take.
    EXPECT_NE(session_->slot(1).send_channel, nullptr);
    EXPECT_NE(session_->slot(1).receive_channel, nullptr);
  }
  session_->SetChannelFactory(channels_);
}

TEST_F(CallMediaTest, RequiredNamesAndTheOptionalOne) {
  struct Case {
    const char* name;
    std::string conference;
    std::string peer_endpoint;
    int32_t mode;
    std::string own_user;
    std::string other_user;
    uintptr_t media;
    std::size_t starts;
  };
  // The first three cases fail before any channel is started. "No target" needs the connect-both
  // mode, because the relay mode takes its target from the broker and would not miss the peer's
  // endpoint. Without the other user's name both channels still start.
  const Case cases[] = {
      {"no conference", "", "bob-endpoint", kModeRelay, kAlice, "bob", KXM_MEDIA_FAILED, 0},
      {"no target", kConferenceName, "", kModeConnectBoth, kAlice, "bob", KXM_MEDIA_FAILED, 0},
      {"no own user", kConferenceName, "bob-endpoint", kModeRelay, "", "bob", KXM_MEDIA_FAILED, 0},
      {"no other user", kConferenceName, "bob-endpoint", kModeRelay, kAlice, "",
       KXM_MEDIA_CONNECTED, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelFactory channels;
    channels.SetReaction(Side::kSend, Reaction::kConnect);
    channels.SetReaction(Side::kReceive, Reaction::kConnect);
    session_->SetChannelFactory(channels);
    // Written in every case because the name stays in the session: the last case needs "alice"
    // back after the one with an empty name.
    const_cast<ConferenceRecord&>(session_->own()).user_name = c.own_user;
    Current(0, 0, c.mode);
    // These three follow Current, which would otherwise overwrite them with its own values.
    session_->slot(0).conference_name = c.conference;
    session_->slot(0).endpoint_name = c.peer_endpoint;
    session_->slot(0).user_name = c.other_user;
    session_->ConnectMedia();
    EXPECT_EQ(Media(), std::vector<uintptr_t>{c.media});
    EXPECT_EQ(channels.Starts().size(), c.starts);
    // A failed case has no first start to look at.
    if (c.starts != 0) {
      EXPECT_EQ(channels.Starts()[0].other_user, c.other_user);
    }
  }
  session_->SetChannelFactory(channels_);
}

}  // namespace
}  // namespace morvelta::testing
