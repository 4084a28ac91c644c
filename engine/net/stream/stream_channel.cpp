/*
 * Owns the channel's implementation and ties its life to the process-wide channel list, which
 * holds it by raw pointer: it is entered at construction and taken out before it is freed. The
 * other methods pass their arguments on and give an idle or failing answer when there is no
 * implementation. Both TCP starts go through one private Start and differ in the mode they give
 * it, which later becomes the channel's state.
 */
#include "engine/net/stream/stream_channel.h"

#include <mutex>
#include <utility>

#include "engine/net/stream/channel_list.h"
#include "engine/net/stream/stream_channel_impl.h"

namespace morvelta {

StreamChannel::StreamChannel(int kind, const kx::Clock& clock) {
  ChannelList& list = ChannelList::Get();
  auto impl = std::make_unique<StreamChannelImpl>(kind, list.NextNumber(), clock);
  // Either failure, an unusable implementation or a list that refuses it, leaves `impl_` null, and
  // that is what IsValid and the other methods test.
  if (!impl->valid()) return;
  std::lock_guard lock(list.mutex());
  if (list.AddLocked(impl.get())) impl_ = std::move(impl);
}

StreamChannel::~StreamChannel() {
  if (!impl_) return;
  ChannelList& list = ChannelList::Get();
  {
    // Closing and removing happen under one hold of the list's lock, so the acceptor and the
    // conference calls cannot find a channel that is half gone. The list's lock comes before the
    // channel's own mutexes, which CloseLocked takes; those walks use the same order.
    std::lock_guard lock(list.mutex());
    impl_->CloseLocked();
    list.RemoveLocked(impl_.get());
  }
  // Freed after the removal, when no walk of the list can reach it any more.
  impl_.reset();
}

bool StreamChannel::Start(int mode, std::string_view conference, std::string_view own_user,
                          std::string_view other_user, std::string_view target,
                          const uint8_t* tracks, size_t track_count, uint32_t timeout_ms,
                          kx::Event* done, bool wait) {
  if (!impl_) return false;
  StreamStart start;
  start.conference = conference;
  start.own_user = own_user;
  start.other_user = other_user;
  start.target = target;
  start.tracks = tracks;
  start.track_count = track_count;
  start.timeout_ms = timeout_ms;
  start.done = done;
  start.wait = wait;
  return impl_->Start(mode, start);
}

bool StreamChannel::StartAccept(std::string_view conference, std::string_view own_user,
                                std::string_view other_user, std::string_view target,
                                const uint8_t* tracks, size_t track_count, uint32_t timeout_ms,
                                kx::Event* done, bool wait) {
  return Start(kStreamStateAccepting, conference, own_user, other_user, target, tracks, track_count,
               timeout_ms, done, wait);
}

bool StreamChannel::StartConnect(std::string_view conference, std::string_view own_user,
                                 std::string_view other_user, std::string_view target,
                                 const uint8_t* tracks, size_t track_count, uint32_t timeout_ms,
                                 kx::Event* done, bool wait) {
  return Start(kStreamStateConnecting, conference, own_user, other_user, target, tracks,
               track_count, timeout_ms, done, wait);
}

bool StreamChannel::StartDirectUdp(uint16_t port, std::string_view peer_host) {
  return impl_ && impl_->StartDirectUdp(port, peer_host);
}

void StreamChannel::Reset() {
  if (impl_) impl_->Reset();
}

int StreamChannel::GetState() const { return impl_ ? impl_->State() : kStreamStateIdle; }

void StreamChannel::SetSocketMode(bool tune) {
  if (impl_) impl_->SetSocketMode(tune);
}

void StreamChannel::SetPeerAddresses(std::vector<std::string> addresses) {
  if (impl_) impl_->SetPeerAddresses(std::move(addresses));
}

kx::WaitHandle StreamChannel::GetWaitHandle() const {
  return impl_ ? impl_->WaitHandle() : kx::WaitHandle{};
}

TrackTable StreamChannel::GetTrackTable() const { return impl_ ? impl_->Tracks() : TrackTable(); }

std::string StreamChannel::GetPeerAddress() const {
  return impl_ ? impl_->PeerAddress() : std::string();
}

}  // namespace morvelta
