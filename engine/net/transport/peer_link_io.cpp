// The link I/O of TransportPeer: arming each turn, the four link events, and the hello reply
// on accepted links. Every operation is finished with a budget of 0, so the transport thread
// never blocks on a link.
#include <utility>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_peer.h"

namespace morvelta {

bool TransportPeer::StartReply(uint8_t direction) {
  PeerLink& l = mutable_link(direction);
  std::vector<uint8_t> body;
  std::vector<uint8_t> reply;
  const TransportHelloReply fields{direction, kTransportReplyAccepted, kKeepAliveIntervalMs,
                                   kKeepAliveCount, ""};
  bool started = BuildTransportHelloReplyBody(fields, body) &&
                 BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, reply);
  if (started) {
    const WritePiece piece{static_cast<uint32_t>(reply.size()), reply.data()};
    started = l.socket->GatherWrite(std::span(&piece, 1));
  }
  if (!started) {
    CloseLink(direction);
    return false;
  }
  if (direction == kWriteLink) {
    write_.writing_bytes = reply.size();
  } else {
    read_.reply_bytes = reply.size();
  }
  return true;
}

bool TransportPeer::Arm(WaitTable& table) {
  // Each link adds at most two entries.
  if (table.free() < 4) return false;
  ArmWriteLink(table);
  ArmReadLink(table);
  return true;
}

void TransportPeer::ArmWriteLink(WaitTable& table) {
  if (!write_.up()) return;
  TcpSocket& socket = *write_.socket;
  // The peer never sends on our write link: a pending zero-length read shows its close, or
  // any byte, as soon as it comes.
  if (!socket.IsReading() && !socket.StartReadOwn(0)) {
    Reconnect(kWriteLink);
    return;
  }
  table.Add(socket.GetReadEvent(), this, kWriteLinkReadable);
  if (socket.IsWriting()) {
    table.Add(socket.GetWriteEvent(), this, kWriteLinkWrote);
    return;
  }
  // Envelopes that go out whole at once are finished here, without a turn of their own: a
  // turn would only poll with time-out 0 to learn what is known already. The first one that
  // does not go out whole waits for the link's write event.
  while (!queue_.empty()) {
    const std::vector<uint8_t>& head = queue_.front();
    if (!socket.Write(head.data(), static_cast<int>(head.size()))) {
      table.RemoveLast();
      Reconnect(kWriteLink);
      return;
    }
    // Moving the vector keeps its storage, which the socket writes from.
    write_.envelope = queue_.PopFront();
    write_.writing_bytes = write_.envelope.size();
    if (!socket.GetWriteEvent().signalled_now) {
      table.Add(socket.GetWriteEvent(), this, kWriteLinkWrote);
      return;
    }
    Touch();
    OnWriteLinkWrote();
    if (!write_.up()) {
      // The link failed and is reconnecting: its read entry is stale.
      table.RemoveLast();
      return;
    }
  }
}

void TransportPeer::ArmReadLink(WaitTable& table) {
  if (!read_.up()) return;
  if (!read_.socket->IsReading() && !StartFixedPart()) {
    Reconnect(kReadLink);
    return;
  }
  table.Add(read_.socket->GetReadEvent(), this, kReadLinkRead);
  if (read_.reply_bytes > 0 && read_.socket->IsWriting()) {
    table.Add(read_.socket->GetWriteEvent(), this, kReadLinkWrote);
  }
}

bool TransportPeer::StartFixedPart() {
  read_.partial = std::vector<uint8_t>();
  read_.in_rest = false;
  read_.rest_bytes = 0;
  return read_.socket->StartReadInto(read_.fixed.data(), static_cast<int>(read_.fixed.size()));
}

void TransportPeer::OnLinkEvent(uint8_t kind) {
  switch (kind) {
    case kWriteLinkWrote:
      OnWriteLinkWrote();
      break;
    case kWriteLinkReadable:
      OnWriteLinkReadable();
      break;
    case kReadLinkWrote:
      OnReadLinkWrote();
      break;
    case kReadLinkRead:
      OnReadLinkRead();
      break;
    default:
      break;
  }
}

void TransportPeer::OnWriteLinkWrote() {
  if (!write_.up()) return;
  write_.last_activity_ms = host_.Now();
  uint32_t budget_ms = 0;
  const int count = write_.socket->WaitWrite(&budget_ms);
  if (count == kSocketPending) return;
  if (count < 0 || static_cast<size_t>(count) != write_.writing_bytes) {
    Reconnect(kWriteLink);  // the envelope goes back to the front of the queue
    return;
  }
  write_.envelope = std::vector<uint8_t>();
  write_.writing_bytes = 0;
}

void TransportPeer::OnWriteLinkReadable() {
  if (!write_.up()) return;
  uint32_t budget_ms = 0;
  std::unique_ptr<uint8_t[]> ignored;
  if (write_.socket->WaitRead(&budget_ms, &ignored, false) == kSocketPending) return;
  // The peer closed the link or wrote on it; neither may happen on a working write link.
  Reconnect(kWriteLink);
}

void TransportPeer::OnReadLinkWrote() {
  if (!read_.up()) return;
  uint32_t budget_ms = 0;
  const int count = read_.socket->WaitWrite(&budget_ms);
  if (count == kSocketPending) return;
  if (count > 0 && static_cast<size_t>(count) == read_.reply_bytes) {
    read_.reply_bytes = 0;
    return;
  }
  Reconnect(kReadLink);
}

void TransportPeer::OnReadLinkRead() {
  if (!read_.up()) return;
  read_.last_activity_ms = host_.Now();
  // At most one envelope per event: the fixed part, then the rest, which has usually arrived
  // with it. Another envelope waiting behind it makes the link ready again at the next turn
  // (the wait is level-triggered); looking for one here would cost a read that finds nothing
  // and a poll after every single envelope, which is the common case.
  for (;;) {
    uint32_t budget_ms = 0;
    const int count = read_.socket->WaitRead(&budget_ms, nullptr, false);
    if (count == kSocketPending) return;
    const bool was_rest = read_.in_rest;
    if (!TakeRead(count) || was_rest) return;
  }
}

bool TransportPeer::TakeRead(int count) {
  if (count < 0) {
    Reconnect(kReadLink);
    return false;
  }
  if (!read_.in_rest) {
    size_t total = 0;
    if (static_cast<size_t>(count) != read_.fixed.size() ||
        !CheckEnvelopeFixedPart(read_.fixed, total)) {
      Reconnect(kReadLink);
      return false;
    }
    // Bounded by the fixed-part check: at most 1301 + 16 MiB.
    read_.partial.resize(total);
    std::copy(read_.fixed.begin(), read_.fixed.end(), read_.partial.begin());
    read_.rest_bytes = total - read_.fixed.size();
    read_.in_rest = true;
    if (!read_.socket->StartReadInto(read_.partial.data() + read_.fixed.size(),
                                     static_cast<int>(read_.rest_bytes))) {
      Reconnect(kReadLink);
      return false;
    }
    return true;
  }
  TransportEnvelope envelope;
  std::vector<uint8_t> buffer = std::move(read_.partial);
  if (static_cast<size_t>(count) != read_.rest_bytes || !envelope.Attach(buffer)) {
    Reconnect(kReadLink);
    return false;
  }
  if (!StartFixedPart()) {
    Reconnect(kReadLink);
    return false;
  }
  // Routing may queue an answer on this very peer; the read link is ready for the next part.
  host_.RouteReceived(*this, std::move(envelope));
  return true;
}

}  // namespace morvelta
