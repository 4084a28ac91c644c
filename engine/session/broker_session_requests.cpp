// The session's own requests on the link: the login status check and the keep-alive.

#include <vector>

#include "engine/session/broker_session.h"

namespace morvelta {

uint32_t BrokerSession::SendRequest(const char* service, const char* tag,
                                    std::string_view destination, const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return 0;
  OutgoingRequest request;
  request.service = service;
  request.tag = tag;
  request.destination = destination;
  request.time_to_live_ms = kRequestTimeToLiveMs;
  request.body = bytes;
  return transport_.SendRequest(request);
}

void BrokerSession::CheckUserLoginStatus() {
  transport_.SetDefaultRoute(server_.home_broker.c_str());
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodCheckUserLoginStatus);
  SendRequest(kServiceLogin, kLoginTag, server_.home_broker, body);
  // Armed whatever became of the send: an unsent check runs out like an unanswered one.
  timers_.Arm(kTimerLoginStatus);
  // The server properties are asked for once the link is up (a request that comes back
  // undelivered must not count as a second lost check).
}

void BrokerSession::SendKeepAlive() {
  if (!connected_) return;
  if (!login_answered_) {
    CheckUserLoginStatus();
    return;
  }
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodPing);
  SendRequest(kServicePing, "", server_.home_broker, body);
  timers_.Arm(kTimerPing);
}

}  // namespace morvelta
