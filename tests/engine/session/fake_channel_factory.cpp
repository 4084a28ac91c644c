/*
 * Channel starts, resets and state queries are answered from a map keyed by channel address. The
 * three start methods run through Start, which logs the attempt, then either refuses it or sets
 * the state and, by the side's reaction, signals the done event. Signal later does the same by
 * hand for one channel. Socket mode and peer addresses must be set before the start that should
 * show them, because Start copies them into its record. The mutex is not recursive, so no method
 * may call another one while holding it.
 */
#include "tests/engine/session/fake_channel_factory.h"

#include <utility>

#include "engine/net/stream/stream_constants.h"

namespace morvelta::testing {

std::unique_ptr<SendChannel> FakeChannelFactory::MakeSendChannel() {
  auto channel = std::make_unique<SendChannel>();
  std::lock_guard lock(mutex_);
  // A new channel may come at the address of a deleted one: nothing of that one stays.
  channels_[channel.get()] = Channel{};
  channels_[channel.get()].side = Side::kSend;
  // Signal finds its target through this entry, so a second send channel takes the signals over
  // from the first.
  newest_[Side::kSend] = channel.get();
  return channel;
}

std::unique_ptr<ReceiveChannel> FakeChannelFactory::MakeReceiveChannel() {
  auto channel = std::make_unique<ReceiveChannel>();
  std::lock_guard lock(mutex_);
  channels_[channel.get()] = Channel{};
  channels_[channel.get()].side = Side::kReceive;
  newest_[Side::kReceive] = channel.get();
  return channel;
}

bool FakeChannelFactory::Start(StreamChannel& stream, How how, const ChannelStart& start) {
  std::lock_guard lock(mutex_);
  // A channel this factory did not make gets a fresh entry here and counts as kSend, the default
  // side.
  Channel& channel = channels_[&stream];
  Started started;
  started.side = channel.side;
  started.how = how;
  started.conference = start.conference;
  started.own_user = start.own_user;
  started.other_user = start.other_user;
  started.target = start.target;
  started.tracks.assign(start.tracks.begin(), start.tracks.end());
  started.timeout_ms = start.timeout_ms;
  started.tuned = channel.tuned;
  started.peer_addresses = channel.peers;
  // Logged before the refusal check, so a refused start shows up in Starts() as well.
  starts_.push_back(started);
  // Looking up a side nobody refused inserts false, so starts pass by default. A refused start
  // leaves the channel's state and done event as they were.
  if (refuse_[channel.side]) return false;
  channel.state = how == How::kAccept    ? kStreamStateAccepting
                  : how == How::kConnect ? kStreamStateConnecting
                                         : kStreamStateDirectUdp;
  channel.done = start.done;
  const Reaction reaction =
      reactions_.count(channel.side) ? reactions_[channel.side] : Reaction::kWait;
  if (reaction == Reaction::kDrop) channel.state = kStreamStateIdle;
  // kConnect and kDrop both signal. Whoever waits tells them apart through State: idle after a
  // drop, for example kStreamStateConnecting after a connect.
  if (reaction != Reaction::kWait && channel.done != nullptr) channel.done->Set();
  return true;
}

bool FakeChannelFactory::StartAccept(StreamChannel& channel, const ChannelStart& start) {
  return Start(channel, How::kAccept, start);
}

bool FakeChannelFactory::StartConnect(StreamChannel& channel, const ChannelStart& start) {
  return Start(channel, How::kConnect, start);
}

bool FakeChannelFactory::StartDirectUdp(StreamChannel& channel, uint16_t port,
                                        std::string_view host) {
  ChannelStart start;
  start.target = host;
  const bool started = Start(channel, How::kDirectUdp, start);
  std::lock_guard lock(mutex_);
  // Start takes no port, so it is added to the record afterwards. A refused start gets it too.
  starts_.back().udp_port = port;
  return started;
}

void FakeChannelFactory::SetSocketMode(StreamChannel& channel, bool tune) {
  std::lock_guard lock(mutex_);
  channels_[&channel].tuned = tune;
}

void FakeChannelFactory::SetPeerAddresses(StreamChannel& channel,
                                          std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  channels_[&channel].peers = std::move(addresses);
}

int FakeChannelFactory::State(const StreamChannel& channel) {
  std::lock_guard lock(mutex_);
  const auto found = channels_.find(&channel);
  // The lookup adds no entry: an unknown channel simply reads as idle.
  return found != channels_.end() ? found->second.state : kStreamStateIdle;
}

void FakeChannelFactory::Reset(StreamChannel& stream) {
  std::lock_guard lock(mutex_);
  Channel& channel = channels_[&stream];
  channel.state = kStreamStateIdle;
  ++channel.resets;
  // Counted per side as well, so ResetCount keeps its number when a channel's entry is replaced by
  // a new channel at the same address.
  ++resets_[channel.side];
}

void FakeChannelFactory::ResetConference(std::string_view conference) {
  std::lock_guard lock(mutex_);
  conferences_reset_.emplace_back(conference);
  connected_for_.erase(std::string(conference));
}

bool FakeChannelFactory::ConferenceConnectedFor(std::string_view conference, uint32_t ms) {
  std::lock_guard lock(mutex_);
  const auto found = connected_for_.find(std::string(conference));
  // With 5000 set, asking for 5000 answers true and 5001 false. A conference without an entry
  // answers false even for 0 ms, which is also the case after ResetConference.
  return found != connected_for_.end() && found->second >= ms;
}

void FakeChannelFactory::SetConnectedFor(const std::string& conference, uint32_t ms) {
  std::lock_guard lock(mutex_);
  connected_for_[conference] = ms;
}

std::vector<std::string> FakeChannelFactory::ConferencesReset() const {
  std::lock_guard lock(mutex_);
  return conferences_reset_;
}

void FakeChannelFactory::SetReaction(Side side, Reaction reaction) {
  std::lock_guard lock(mutex_);
  reactions_[side] = reaction;
}

void FakeChannelFactory::RefuseStarts(Side side) {
  std::lock_guard lock(mutex_);
  refuse_[side] = true;
}

void FakeChannelFactory::Signal(Side side, int state) {
  std::lock_guard lock(mutex_);
  const auto newest = newest_.find(side);
  if (newest == newest_.end()) return;
  // The address serves only as a map key; the channel object itself is not touched.
  Channel& channel = channels_[newest->second];
  channel.state = state;
  if (channel.done != nullptr) channel.done->Set();
}

std::vector<FakeChannelFactory::Started> FakeChannelFactory::Starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int FakeChannelFactory::ResetCount(Side side) const {
  std::lock_guard lock(mutex_);
  const auto found = resets_.find(side);
  return found != resets_.end() ? found->second : 0;
}

}  // namespace morvelta::testing
