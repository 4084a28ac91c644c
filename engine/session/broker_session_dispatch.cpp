// What the session does with an envelope the transport delivered: who may send it, the
// checks every handler shares, and the handlers of the link ("LOGIN", "PING").

#include <strings.h>

#include "engine/session/broker_session.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

}  // namespace

bool BrokerSession::MaySpeak(Speakers speakers, std::string_view source) const {
  if (speakers == Speakers::kBrokers) return IsKnownBroker(source);
  if (source.empty()) return false;
  // A slot names its peer only while its call is set up or runs (clearing it forgets the name).
  for (const ConferenceRecord& slot : slots_) {
    if (slot.endpoint_name == source) return true;
  }
  return false;
}

void BrokerSession::Dispatch(uint32_t message_number, const IncomingEnvelope& envelope) {
  if (message_number < kMsgLogin || message_number > kMsgClient) return;
  if (message_number == kMsgConference) {
    uint32_t direct_code = 0;
    switch (HandleDirectConference(envelope, direct_code)) {
      case DirectTake::kDropped:
        return;
      case DirectTake::kTaken:
        PostStatus(direct_code, 0);
        return;
      case DirectTake::kOther:
        break;
    }
  }
  // Peer-to-peer services come from the other party of a slot; every other service only from
  // a broker the session knows. The transport returns the own requests (kind 3), and kind 0
  // carries no envelope at all: both are taken.
  const Speakers speakers =
      message_number == kMsgClient ? Speakers::kSlotPeers : Speakers::kBrokers;
  if (envelope.kind != kEnvelopeKindNone && envelope.kind != kEnvelopeKindReturned &&
      !MaySpeak(speakers, envelope.source_endpoint)) {
    return;
  }

  uint32_t code = KXE_BAD_STATUS;
  intptr_t detail = 0;
  if (envelope.kind == kEnvelopeKindNone) {
    code = KXE_TRANSPORT_ERROR;
  } else if (envelope.kind == kEnvelopeKindReturned) {
    if (message_number == kMsgClient) {
      code = kResultClientNoNews;
    } else if (message_number == kMsgLogin) {
      code = OnLoginReturned(envelope);
    } else {
      code = KXE_TIMEOUT;
    }
  } else if (envelope.kind == kEnvelopeKindRequest || envelope.kind == kEnvelopeKindReply) {
    switch (message_number) {
      case kMsgLogin:
        code = HandleLogin(envelope);
        break;
      case kMsgPing:
        code = HandlePing(envelope);
        break;
      case kMsgEndpointReg:
        code = HandleEndpointReg(envelope);
        break;
      case kMsgPresence:
        code = HandlePresence(envelope, detail);
        break;
      case kMsgChat:
        code = HandleChat(envelope);
        break;
      case kMsgNetConfig:
        code = HandleNetConfig(envelope);
        break;
      case kMsgConference:
        code = HandleConference(envelope);
        break;
      case kMsgClient:
        code = HandleClient(envelope);
        break;
      default: {
        // The methods of these services arrive with the requests that bring them.
        MessageContainer body;
        code = body.Deserialize(envelope.body) ? KXE_UNKNOWN_METHOD : KXE_BAD_REPLY;
        break;
      }
    }
  }
  PostStatus(code, detail);
}

uint32_t BrokerSession::HandlePing(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  // The broker asks whether the client is there; the transport's answer is enough.
  if (envelope.kind == kEnvelopeKindRequest) return KXE_PING_ANSWER;
  if (SameMethod(body.GetString(kKeyMethod), kMethodPing)) {
    timers_.Cancel(kTimerPing);
    return kResultAlive;
  }
  return KXE_UNKNOWN_METHOD;
}

uint32_t BrokerSession::HandleLogin(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_UNKNOWN_METHOD;
  const char* method = body.GetString(kKeyMethod);
  if (SameMethod(method, kMethodUserLoggedin)) {
    const bool login_answer = envelope.kind == kEnvelopeKindReply && login_request_id_ != 0 &&
                              envelope.message_id == login_request_id_;
    return OnUserLoggedin(body, login_answer);
  }
  if (SameMethod(method, kMethodUserLoggedout)) return OnUserLoggedout(body);
  if (SameMethod(method, kMethodSetAutoLogin)) return OnAutoLoginChanged(body);
  return KXE_UNKNOWN_METHOD;
}

uint32_t BrokerSession::OnLoginReturned(const IncomingEnvelope& envelope) {
  MessageContainer body;
  // A status check that never reached the home broker: two of them move to the next broker.
  if (body.Deserialize(envelope.body) &&
      SameMethod(body.GetString(kKeyMethod), kMethodCheckUserLoginStatus) &&
      envelope.destination_endpoint == server_.home_broker) {
    ++lost_checks_;
  }
  return KXE_TIMEOUT;
}

}  // namespace morvelta
