/*
 * Turns each factory call into a call on the channel it is given, or into a free function that
 * works on a conference by name. The two make methods create fresh channels and pass their
 * ownership to the caller, who then hands a channel back for starting, tuning and resetting. The
 * start methods unpack one ChannelStart into the channel's longer argument list.
 */
#include "engine/session/stream_channel_factory.h"

#include <utility>

#include "engine/net/stream/conference_channels.h"

namespace morvelta {

std::unique_ptr<SendChannel> StreamChannelFactory::MakeSendChannel() {
  return std::make_unique<SendChannel>();
}

std::unique_ptr<ReceiveChannel> StreamChannelFactory::MakeReceiveChannel() {
  return std::make_unique<ReceiveChannel>();
}

// The tracks go down as a bare pointer and count, so `start` must outlive this call at least.
bool StreamChannelFactory::StartAccept(StreamChannel& channel, const ChannelStart& start) {
  return channel.StartAccept(start.conference, start.own_user, start.other_user, start.target,
                             start.tracks.data(), start.tracks.size(), start.timeout_ms, start.done,
                             /*wait=*/false);
}

bool StreamChannelFactory::StartConnect(StreamChannel& channel, const ChannelStart& start) {
  return channel.StartConnect(start.conference, start.own_user, start.other_user, start.target,
                              start.tracks.data(), start.tracks.size(), start.timeout_ms,
                              start.done, /*wait=*/false);
}

bool StreamChannelFactory::StartDirectUdp(StreamChannel& channel, uint16_t port,
                                          std::string_view host) {
  return channel.StartDirectUdp(port, host);
}

void StreamChannelFactory::SetSocketMode(StreamChannel& channel, bool tune) {
  channel.SetSocketMode(tune);
}

// The list is taken by value and moved on, so a caller that gives up its own list pays for no copy
// here.
void StreamChannelFactory::SetPeerAddresses(StreamChannel& channel,
                                            std::vector<std::string> addresses) {
  channel.SetPeerAddresses(std::move(addresses));
}

int StreamChannelFactory::State(const StreamChannel& channel) { return channel.GetState(); }

void StreamChannelFactory::Reset(StreamChannel& channel) { channel.Reset(); }

void StreamChannelFactory::ResetConference(std::string_view conference) {
  ResetConferenceChannels(conference);
}

// The namespace must be spelled out: the bare name would find this member first and call itself
// without end.
bool StreamChannelFactory::ConferenceConnectedFor(std::string_view conference, uint32_t ms) {
  return morvelta::ConferenceConnectedFor(conference, ms);
}

}  // namespace morvelta
