#include "engine/session/broker_media_session.h"

#include "engine/media/stream/net_media_channel.h"
#include "engine/session/session_constants.h"

namespace morvelta {

int BrokerMediaSession::SetClientCaps(const MediaFormat& send_format) {
  return session_.SetClientCaps(send_format);
}

int BrokerMediaSession::NegotiateMediaFormat(const char* user, MediaFormat* out) {
  if (out == nullptr) return -1;
  return session_.NegotiateMediaFormat(user, out);
}

std::string BrokerMediaSession::GetOwnName() {
  char user[kNameBufferBytes] = {};
  session_.GetMyName(user, nullptr, nullptr);
  return user;
}

std::string BrokerMediaSession::GetOtherName() {
  char user[kNameBufferBytes] = {};
  session_.GetOtherName(user, nullptr, nullptr);
  return user;
}

std::unique_ptr<MediaChannel> BrokerMediaSession::TakeSendStream() {
  std::unique_ptr<SendChannel> channel = session_.TakeSendStream();
  if (!channel) return nullptr;
  return std::make_unique<NetMediaChannel>(std::move(channel));
}

std::unique_ptr<MediaChannel> BrokerMediaSession::TakeReceiveStream() {
  std::unique_ptr<ReceiveChannel> channel = session_.TakeReceiveStream();
  if (!channel) return nullptr;
  return std::make_unique<NetMediaChannel>(std::move(channel));
}

int32_t BrokerMediaSession::PeerReceiveBandwidth() { return session_.PeerReceiveBandwidth(); }

void BrokerMediaSession::ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes,
                                              uint64_t connected_ms) {
  session_.ReportConferenceEnd(sent_bytes, received_bytes, connected_ms);
}

// ---- Group conferences -------------------------------------------------------------------
// The session does not hand out participants' streams yet: every participant is unknown.

int BrokerMediaSession::GetReceiverState(int32_t /*event_id*/, std::string* name,
                                         std::unique_ptr<MediaChannel>* channel, uint32_t* filter) {
  if (name != nullptr) name->clear();
  if (channel != nullptr) channel->reset();
  if (filter != nullptr) *filter = 0;
  return 0;
}

int BrokerMediaSession::ConnectReceiver(const char* /*participant*/, uint32_t /*filter*/) {
  return KXE_BUSY;
}

bool BrokerMediaSession::GetParticipantStatus(const char* /*user*/, uint32_t* filter) {
  if (filter != nullptr) *filter = 0;
  return false;
}

}  // namespace morvelta
