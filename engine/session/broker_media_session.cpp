/*
 * Adapts the broker session to the interface the media layer works with. Requests go straight to
 * the session, names come back as strings instead of filled buffers, and each stream channel the
 * session hands over is wrapped in a NetMediaChannel, which takes ownership of it.
 */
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
  // Zeroed first, so the result is an empty string if the session writes nothing.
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
  // Null must stay null: a wrapper around nothing would look like an open stream to the caller.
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

int BrokerMediaSession::GetReceiverState(int32_t event_id, std::string* name,
                                         std::unique_ptr<MediaChannel>* channel, uint32_t* filter) {
  // The null is passed on rather than a local holder, since a channel put into a holder here would
  // be destroyed on return.
  if (channel == nullptr) return session_.GetReceiverState(event_id, name, nullptr, filter);
  // Drops whatever the caller's pointer still held before the session is asked, so a call that
  // opens nothing leaves it null; the state is returned either way.
  channel->reset();
  std::unique_ptr<ReceiveChannel> opened;
  const int state = session_.GetReceiverState(event_id, name, &opened, filter);
  if (opened) *channel = std::make_unique<NetMediaChannel>(std::move(opened));
  return state;
}

int BrokerMediaSession::ConnectReceiver(const char* participant, uint32_t filter) {
  return session_.ConnectReceiver(participant, filter);
}

bool BrokerMediaSession::GetParticipantStatus(const char* user, uint32_t* filter) {
  return session_.GetParticipantStatus(user, filter);
}

}  // namespace morvelta
