#pragma once

// BrokerMediaSession: the broker session as the sender and the receivers reach it. The root
// owns it next to the session and hands it to them; it forwards each call to the session and
// wraps the stream channels the session hands over, so the media layer never sees the net
// layer's channel classes.
//
// Threads: as the session's calls it forwards: any thread (the program's, in practice); the
// session answers under its own lock or on its own thread. Holds no state of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/stream/media_session.h"
#include "engine/session/broker_session.h"

namespace morvelta {

class BrokerMediaSession final : public MediaSession {
 public:
  // `session` outlives this object.
  explicit BrokerMediaSession(BrokerSession& session) : session_(session) {}

  int SetClientCaps(const MediaFormat& send_format) override;
  int NegotiateMediaFormat(const char* user, MediaFormat* out) override;
  std::string GetOwnName() override;
  std::string GetOtherName() override;
  std::unique_ptr<MediaChannel> TakeSendStream() override;
  std::unique_ptr<MediaChannel> TakeReceiveStream() override;
  int GetReceiverState(int32_t event_id, std::string* name, std::unique_ptr<MediaChannel>* channel,
                       uint32_t* filter) override;
  int ConnectReceiver(const char* participant, uint32_t filter) override;
  bool GetParticipantStatus(const char* user, uint32_t* filter) override;
  int32_t PeerReceiveBandwidth() override;
  void ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes,
                            uint64_t connected_ms) override;

 private:
  BrokerSession& session_;
};

}  // namespace morvelta
