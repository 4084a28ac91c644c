#pragma once

// A session logged in as "alice" on the fake transport, with fake media channels, for the
// tests of calls: what the brokers send is delivered straight to the dispatch, the requests
// are read back from the transport, and the timers run on the hand-driven clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/session/fake_channel_factory.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {

inline constexpr char kAlice[] = "alice";
inline constexpr char kBobCallId[] = "bob-callid";
inline constexpr char kConferenceName[] = "c17@TEST:1";

class CallTest : public SessionTest {
 protected:
  using Side = FakeChannelFactory::Side;
  using Reaction = FakeChannelFactory::Reaction;

  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    session_->SetChannelFactory(channels_);
    ASSERT_EQ(SwitchTo(), 0);
    DeliverLoginAnswer({{kKeyResult, 0},
                        {kKeyUserName, std::string(kAlice)},
                        {kKeyCallId, std::string("alice-callid")},
                        {kKeyAutoLogin, false}});
    session_->timers().Cancel(kTimerBookSearch);
    transport_.Clear();
    host_.Clear();
    // Media connect at once unless a test says otherwise, and never wait long.
    channels_.SetReaction(Side::kSend, Reaction::kConnect);
    channels_.SetReaction(Side::kReceive, Reaction::kConnect);
    session_->set_media_timeout_ms(kShortMediaTimeoutMs);
  }

  static constexpr uint32_t kShortMediaTimeoutMs = 50;

  // Every slot and flag of a call cleared (the link went down and up), still logged in.
  void ResetCalls() {
    session_->SetLinkState(false);
    session_->SetLinkState(true);
    session_->RaiseFlags(KXS_LOGGEDIN);
    for (const int32_t type :
         {kTimerCreateConference, kTimerInvite, kTimerAccept, kTimerHangupOwn, kTimerHangupInvited,
          kTimerDirectProbe, kTimerUserAnswer, kTimerPing}) {
      session_->timers().Cancel(type);
    }
    Clear();
  }

  // A "CONFERENCE" message from the home broker (or `source`).
  void FromBroker(const std::vector<BodyEntry>& entries, const std::string& source = "") {
    Deliver(kMsgConference, kEnvelopeKindRequest, Body(entries), kServiceConference, source);
  }

  // The low half of every posted word.
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const uint32_t word : host_.Words()) codes.push_back(word & 0xFFFF);
    return codes;
  }
  uint32_t LastCode() const { return session_->last_code(); }
  uint32_t Word() const { return session_->status_word(); }
  // The WM_KX_MEDIA kinds posted, in order.
  std::vector<uintptr_t> Media() const {
    std::vector<uintptr_t> kinds;
    for (const auto& post : host_.Posts()) {
      if (post.msg == WM_KX_MEDIA) kinds.push_back(post.wparam);
    }
    return kinds;
  }

  // The body of the one request sent with `method`.
  MessageContainer SentBody(const std::string& method) {
    const auto sent = transport_.SentWithMethod(method);
    EXPECT_EQ(sent.size(), 1u) << method;
    MessageContainer body;
    if (!sent.empty()) {
      EXPECT_TRUE(body.Deserialize(sent.back().body));
    }
    return body;
  }
  static std::string Text(const MessageContainer& body, const char* key) {
    const char* text = body.GetString(key);
    return text != nullptr ? text : "<none>";
  }
  static int32_t Int(const MessageContainer& body, const char* key) {
    int32_t value = -999;
    body.GetInt(key, value);
    return value;
  }
  // The "AudioSnd" of the body's "ClientCaps" (-1 without one).
  static int32_t AudioSend(const MessageContainer& body) {
    uint32_t length = 0;
    const uint8_t* blob = body.GetBinary(kKeyClientCaps, length);
    ClientCaps caps;
    if (blob == nullptr || !caps.Parse(std::span(blob, length))) return -1;
    return caps.audio_send();
  }

  // The clock moves on and the session's tick runs.
  void Advance(uint32_t ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    session_->Tick();
  }

  // History list `kind` fetched (empty), so calls are added to it.
  void FetchList(int32_t kind) {
    session_->timers().Cancel(kTimerBookSearch);
    const uint32_t id = session_->SearchAddressBook("", kind);
    ASSERT_NE(id, 0u);
    Deliver(kMsgPresence, kEnvelopeKindReply,
            Body({{kKeyMethod, std::string(kMethodSearchAddressBook)}, {kKeyAddressBook, kind}}),
            kServicePresence, "", id);
    session_->timers().Cancel(kTimerBookSearch);
  }
  std::vector<std::string> ListNames(int kind) {
    const KXUserEntry* table = nullptr;
    session_->GetLoggedUsersList(&table, kind);
    std::vector<std::string> names;
    for (; table != nullptr && table->user_name != nullptr; ++table) {
      names.emplace_back(table->user_name);
    }
    return names;
  }

  // Alice calls bob and the broker creates the conference: slot 0 in state 2, "Invite" sent.
  void CallCreated() {
    ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
    FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
                {kKeyResult, 1},
                {kKeyName, std::string(kConferenceName)}});
  }
  // Bob's invitation from alice arrives at this session and is shown.
  void Invited(int32_t direct = 4) {
    FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                {kKeyConference, std::string(kConferenceName)},
                {kKeyName, std::string("bob")},
                {kKeyDirectConnect, direct},
                {kKeyNeedConnectInfo, false}});
    session_->SetInvited(true);
  }
  // A "CONFERENCE" message built by the test.
  void FromBroker(const MessageContainer& body) {
    std::vector<uint8_t> wire;
    ASSERT_TRUE(body.Serialize(wire));
    Deliver(kMsgConference, kEnvelopeKindRequest, wire, kServiceConference);
  }
  // The broker's "Accept" of the conference, with "DirectConnect" unless negative.
  void AcceptFromBroker(const std::string& conference, int32_t direct) {
    MessageContainer body;
    body.AddString(kKeyMethod, kMethodAccept);
    body.AddString(kKeyConference, conference.c_str());
    body.AddString(kKeyName, "bob");
    if (direct >= 0) body.AddInt(kKeyDirectConnect, direct);
    FromBroker(body);
  }
  void Clear() {
    transport_.Clear();
    host_.Clear();
  }

  FakeChannelFactory channels_;
};

}  // namespace morvelta::testing
