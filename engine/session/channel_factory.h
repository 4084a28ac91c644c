#pragma once

// ChannelFactory: how the session makes, starts, looks at and resets the two media stream
// channels of a conference. The engine uses StreamChannelFactory, which calls the channels
// themselves; tests hand the session one whose starts they record and whose done events and
// states they drive, so the media connect can be followed without a network.
//
// Threads: the session calls it from its own thread, and from the receivers' threads for the
// participants' streams of a group conference (GetReceiverState), so a factory must take
// calls from several threads; the channels it makes belong to the slot that holds them (or to
// the call that opens them), and then to whoever takes them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "platform/sys/event.h"

namespace morvelta {

// What a start gives the channel: its identity (conference, own user, other user), where it
// connects or whom it accepts from, the tracks, the time-out and the event signalled at the
// next connection or reset.
struct ChannelStart {
  std::string_view conference;
  std::string_view own_user;
  std::string_view other_user;
  std::string_view target;
  std::span<const uint8_t> tracks;
  uint32_t timeout_ms = 0;
  kx::Event* done = nullptr;
};

class ChannelFactory {
 public:
  virtual ~ChannelFactory() = default;

  virtual std::unique_ptr<SendChannel> MakeSendChannel() = 0;
  virtual std::unique_ptr<ReceiveChannel> MakeReceiveChannel() = 0;
  // Starts without waiting; false when the channel refused.
  virtual bool StartAccept(StreamChannel& channel, const ChannelStart& start) = 0;
  virtual bool StartConnect(StreamChannel& channel, const ChannelStart& start) = 0;
  virtual bool StartDirectUdp(StreamChannel& channel, uint16_t port, std::string_view host) = 0;
  virtual void SetSocketMode(StreamChannel& channel, bool tune) = 0;
  virtual void SetPeerAddresses(StreamChannel& channel, std::vector<std::string> addresses) = 0;
  virtual int State(const StreamChannel& channel) = 0;
  virtual void Reset(StreamChannel& channel) = 0;
  // Every channel of the conference, those handed to the sender and the receivers too, is
  // reset: the call's media end.
  virtual void ResetConference(std::string_view conference) = 0;
  // The conference has channels and each has held its connection for at least `ms`.
  virtual bool ConferenceConnectedFor(std::string_view conference, uint32_t ms) = 0;
};

}  // namespace morvelta
