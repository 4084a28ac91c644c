/*
 * Declares the channel factory that works on real channels: a caller gets one from a make method,
 * owns it, and passes it by reference to the later calls.
 */
#pragma once

// StreamChannelFactory: the engine's ChannelFactory; every call goes to the channel itself.
// Threads: any (it holds no state).

#include "engine/session/channel_factory.h"

namespace morvelta {

class StreamChannelFactory final : public ChannelFactory {
 public:
  std::unique_ptr<SendChannel> MakeSendChannel() override;
  std::unique_ptr<ReceiveChannel> MakeReceiveChannel() override;
  bool StartAccept(StreamChannel& channel, const ChannelStart& start) override;
  bool StartConnect(StreamChannel& channel, const ChannelStart& start) override;
  bool StartDirectUdp(StreamChannel& channel, uint16_t port, std::string_view host) override;
  void SetSocketMode(StreamChannel& channel, bool tune) override;
  void SetPeerAddresses(StreamChannel& channel, std::vector<std::string> addresses) override;
  int State(const StreamChannel& channel) override;
  void Reset(StreamChannel& channel) override;
  // This call and the next name a conference instead of a channel, so they need no channel object
  // from the caller.
  void ResetConference(std::string_view conference) override;
  bool ConferenceConnectedFor(std::string_view conference, uint32_t ms) override;
};

}  // namespace morvelta
