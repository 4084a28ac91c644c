#include "engine/net/transport/transport_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "engine/core/message/message_container.h"
#include "platform/sys/clock.h"

namespace morvelta {
namespace {

// Every envelope and reply goes out whole in one write, so Nagle's algorithm can only hold the
// next one back until the peer acknowledges the last, which a peer that never writes on the
// link may delay by milliseconds. Links are connected and accepted without TCP_NODELAY (the
// process-wide tune flag stays off for them); it is set once the link is ours. The bytes on
// the wire are the same.
void SendWithoutDelay(const TcpSocket& socket) {
  const int on = 1;
  ::setsockopt(socket.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

TransportPeer::TransportPeer(std::string name, PeerHost& host, bool dialed)
    : name_(std::move(name)),
      host_(host),
      dialed_(dialed),
      last_activity_ms_(host.Now()),
      queue_(kPeerQueueLimit) {}

TransportPeer::~TransportPeer() = default;

const PeerLink& TransportPeer::link(uint8_t direction) const {
  return direction == kWriteLink ? static_cast<const PeerLink&>(write_) : read_;
}

PeerLink& TransportPeer::mutable_link(uint8_t direction) {
  return direction == kWriteLink ? static_cast<PeerLink&>(write_) : read_;
}

void TransportPeer::ReturnIfAny(std::optional<std::vector<uint8_t>> envelope) {
  if (envelope) host_.ReturnEnvelope(std::move(*envelope));
}

uint32_t TransportPeer::DeadTimeMs() const {
  return std::max(write_.up() ? write_.dead_time_ms : 0, read_.up() ? read_.dead_time_ms : 0);
}

void TransportPeer::Append(std::vector<uint8_t> envelope) {
  ReturnIfAny(queue_.Append(std::move(envelope)));
  EnsureConnects();
}

void TransportPeer::PutBack(std::vector<uint8_t> envelope) {
  ReturnIfAny(queue_.PutBack(std::move(envelope)));
}

void TransportPeer::Dial() {
  if (dialed_) return;
  dialed_ = true;
  if (write_.up() && write_.accepted) CloseLink(kWriteLink);
}

void TransportPeer::EnsureConnects() {
  if (!dialed_) return;
  for (const uint8_t direction : {kWriteLink, kReadLink}) {
    PeerLink& l = mutable_link(direction);
    if (l.up() || l.connecting) continue;
    l.connecting = host_.StartConnect(*this, direction);
  }
}

void TransportPeer::ClearConnecting(uint8_t direction) {
  mutable_link(direction).connecting = false;
}

void TransportPeer::FinishWrite() {
  if (!write_.up() || write_.envelope.empty()) return;
  uint32_t budget_ms = 0;
  const int count = write_.socket->WaitWrite(&budget_ms);
  if (count >= 0 && static_cast<size_t>(count) == write_.writing_bytes) {
    write_.envelope = std::vector<uint8_t>();
    write_.writing_bytes = 0;
  }
}

void TransportPeer::CloseLink(uint8_t direction) {
  if (direction == kWriteLink) {
    // An envelope that went out whole, its completion not served yet, is not sent again.
    FinishWrite();
    std::vector<uint8_t> envelope = std::move(write_.envelope);
    const bool connecting = write_.connecting;
    write_ = WriteLink{};
    write_.connecting = connecting;
    if (!envelope.empty()) PutBack(std::move(envelope));
  } else {
    const bool connecting = read_.connecting;
    read_ = ReadLink{};
    read_.connecting = connecting;
  }
}

void TransportPeer::Reconnect(uint8_t direction) {
  const bool was_up = link(direction).up();
  CloseLink(direction);
  if (was_up) host_.OnLinkDown(*this);
  if (!dialed_) return;
  PeerLink& l = mutable_link(direction);
  if (!l.connecting) l.connecting = host_.StartConnect(*this, direction);
}

void TransportPeer::InstallLink(uint8_t direction, std::shared_ptr<TcpSocket> socket,
                                uint8_t peer_version, uint16_t interval_ms, uint8_t count,
                                bool accepted) {
  CloseLink(direction);
  PeerLink& l = mutable_link(direction);
  l.socket = std::move(socket);
  l.accepted = accepted;
  if (l.socket) SendWithoutDelay(*l.socket);
  l.peer_version = peer_version;
  l.last_activity_ms = host_.Now();
  // A 0 interval or count would make every link dead at once: it means no keep-alive.
  if (peer_version > kLastSilentPeerVersion && interval_ms > 0 && count > 0) {
    l.interval_ms = interval_ms;
    l.dead_time_ms = static_cast<uint32_t>(interval_ms) * count;
  } else {
    l.interval_ms = 0;
    l.dead_time_ms = 0;
  }
}

void TransportPeer::DropLinksNotAdmitted(
    const std::function<bool(std::string_view host)>& admitted) {
  for (const uint8_t direction : {kWriteLink, kReadLink}) {
    const PeerLink& l = link(direction);
    if (l.up() && l.accepted && !admitted(l.socket->PeerAddress())) Reconnect(direction);
  }
}

void TransportPeer::OnePass(uint32_t elapsed_ms) {
  for (std::vector<uint8_t>& expired : queue_.Age(elapsed_ms)) {
    host_.ReturnEnvelope(std::move(expired));
  }
  const uint32_t now = host_.Now();
  // Nothing is written to a peer this engine did not dial, keep-alives included.
  if (dialed_ && write_.watched()) {
    const uint32_t idle = kx::ElapsedMs(now, write_.last_activity_ms);
    // Dead is a write that does not go out. A link with nothing to write is only idle: it
    // gets a keep-alive, also when the peer's dead time is shorter than this pass's period.
    const bool waiting = write_.socket->IsWriting() || !queue_.empty();
    if (idle > write_.dead_time_ms && waiting) {
      Reconnect(kWriteLink);
    } else if (!waiting && idle > write_.interval_ms) {
      TransportEnvelope keep_alive;
      const std::vector<uint8_t> body = KeepAliveBody();
      if (keep_alive.Build(true, kControlMessageId, {host_.OwnName(), "", "", name_, ""},
                           kKeepAliveTimeToLiveMs, body)) {
        Append(keep_alive.TakeBuffer());
      }
    }
  }
  if (read_.watched() && kx::ElapsedMs(now, read_.last_activity_ms) > read_.dead_time_ms) {
    Reconnect(kReadLink);
  }
}

std::vector<uint8_t> TransportPeer::KeepAliveBody() const {
  if (write_.peer_version < kContainerKeepAliveVersion) return {0};
  MessageContainer body;
  body.AddInt("Version", kControlVersion);
  body.AddInt("Type", kControlTypeKeepAlive);
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return bytes;
}

void TransportPeer::Shutdown() {
  const bool had_link = HasLink();
  FinishWrite();
  std::vector<uint8_t> writing = std::move(write_.envelope);
  write_ = WriteLink{};
  read_ = ReadLink{};
  if (had_link) host_.OnLinkDown(*this);
  if (!writing.empty()) host_.ReturnEnvelope(std::move(writing));
  for (std::vector<uint8_t>& envelope : queue_.TakeAll()) {
    host_.ReturnEnvelope(std::move(envelope));
  }
}

}  // namespace morvelta
