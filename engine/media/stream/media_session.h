#pragma once

// MediaSession: the session calls the sender and the receivers use. The root hands them the
// broker session through this interface; tests hand them a fake. The session layer implements
// it, the media layer never includes the session.
//
// Threads: the calls come from the program's thread (exports and node requests); the session
// answers them under its own locks.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/media_format/media_format.h"
#include "engine/media/stream/media_channel.h"

namespace morvelta {

class MediaSession {
 public:
  virtual ~MediaSession() = default;

  // The own capabilities for the format the sender will send: 0, or the session's busy code.
  virtual int SetClientCaps(const MediaFormat& send_format) = 0;
  // The format of the stream `user` sends in the current conference into *out: 0 usable, -1
  // not usable, -2 unknown user.
  virtual int NegotiateMediaFormat(const char* user, MediaFormat* out) = 0;
  // The own user name (the negotiation of the outgoing stream asks for it).
  virtual std::string GetOwnName() = 0;
  // The other party of the current conference ("" without one).
  virtual std::string GetOtherName() = 0;
  // The current conference's outgoing and incoming channels; null when there is none. Each is
  // handed out once: the session keeps no pointer to it afterwards.
  virtual std::unique_ptr<MediaChannel> TakeSendStream() = 0;
  virtual std::unique_ptr<MediaChannel> TakeReceiveStream() = 0;
  // A participant event of a group conference: 1 a new participant (its name, its opened
  // channel and its media filter out), 2 changed, 3 left, 0 nothing new (already taken, or
  // its stream is being opened by another call), -1 unknown or a null argument, -4 the
  // connect failed (a later call tries again). May wait for the connect (up to 20 s).
  virtual int GetReceiverState(int32_t event_id, std::string* name,
                               std::unique_ptr<MediaChannel>* channel, uint32_t* filter) = 0;
  // Asks for a participant's stream with a media filter: 0.
  virtual int ConnectReceiver(const char* participant, uint32_t filter) = 0;
  // True, and the participant's media filter, while the user is active in the conference.
  virtual bool GetParticipantStatus(const char* user, uint32_t* filter) = 0;
  // The other party's receive bandwidth (kbit/s) from the current conference record.
  virtual int32_t PeerReceiveBandwidth() = 0;
  // The last conference's report: bytes sent and received and the connected time.
  virtual void ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes,
                                    uint64_t connected_ms) = 0;
};

}  // namespace morvelta
