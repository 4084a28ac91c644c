#pragma once

// How an envelope travels between threads: as the payload of a kx::Message. A service posts
// WM_TRANSPORT_SEND to the transport thread; the transport posts each delivered envelope to
// the service's thread (or window) under the service's own message id. The payload owns the
// bytes, so an envelope whose post fails stays with the sender and one still queued when a
// thread ends is freed with its queue.
//
// A window sink receives the payload as lParam (a kx::Payload*, now the sink's) and gets the
// message back with TakeWindowPost before wrapping it in a TransportMessage.
//
// Threads: a payload belongs to whichever thread holds its message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sys/message.h"

namespace morvelta {

// Thread message to the transport thread: wParam 0, the payload an EnvelopePayload.
inline constexpr uint32_t WM_TRANSPORT_SEND = 0x9111;

class EnvelopePayload final : public kx::Payload {
 public:
  explicit EnvelopePayload(std::vector<uint8_t> envelope, bool over_accepted_link = false)
      : bytes(std::move(envelope)), accepted_link(over_accepted_link) {}
  size_t ByteSize() const override { return bytes.size(); }
  std::vector<uint8_t> bytes;
  // Delivered from the wire over a link the sending peer opened to us (not one this engine
  // opened): its source is only the name the peer gave in its hello.
  bool accepted_link = false;
};

// A thread message carrying `envelope` under `msg`.
inline kx::Message MakeEnvelopeMessage(uint32_t msg, std::vector<uint8_t> envelope,
                                       bool accepted_link = false) {
  kx::Message message;
  message.msg = msg;
  message.payload = std::make_unique<EnvelopePayload>(std::move(envelope), accepted_link);
  return message;
}

// Whether the envelope a delivered message carries came over a link the peer opened.
inline bool CameOverAcceptedLink(const kx::Message& message) {
  const auto* payload = dynamic_cast<const EnvelopePayload*>(message.payload.get());
  return payload != nullptr && payload->accepted_link;
}

// The message a window sink was handed (msg, wParam 0, lParam from the post), with the
// payload adopted again. lParam 0 gives a message without payload.
inline kx::Message TakeWindowPost(uint32_t msg, intptr_t lparam) {
  kx::Message message;
  message.msg = msg;
  message.payload.reset(reinterpret_cast<kx::Payload*>(lparam));
  return message;
}

}  // namespace morvelta
