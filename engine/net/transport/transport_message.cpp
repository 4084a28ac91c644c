/*
 * Seals a service's strings and body into a request envelope and moves its buffer to the transport
 * thread's queue. A successful post leaves the object empty, so sending again needs another Build;
 * a failed one leaves it as it was. Send adds its conditions and then relies on Post.
 */
#include "engine/net/transport/transport_message.h"

#include <string>

#include "engine/net/core/net_core.h"
#include "engine/net/transport/message_id_counter.h"
#include "engine/net/transport/transport_api.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {
namespace {

// Copied into a string because the returned pointer may refer to the local array. Null becomes an
// empty name, which Build refuses.
std::string OwnEndpoint() {
  char name[kMaxTransportNameChars + 1];
  size_t needed = 0;
  const char* own = NetGetLocalEndpoint(name, sizeof name, &needed);
  return own != nullptr ? std::string(own) : std::string();
}

}  // namespace

TransportMessage::TransportMessage(std::string_view source_service, std::string_view tag,
                                   std::string_view destination_endpoint,
                                   std::string_view destination_service, uint32_t time_to_live_ms,
                                   std::span<const uint8_t> body) {
  Build(source_service, tag, destination_endpoint, destination_service, time_to_live_ms, body);
}

TransportMessage::TransportMessage(kx::Message& posted) { AttachPosted(posted); }

bool TransportMessage::Build(std::string_view source_service, std::string_view tag,
                             std::string_view destination_endpoint,
                             std::string_view destination_service, uint32_t time_to_live_ms,
                             std::span<const uint8_t> body) {
  // Must outlive the call below: the address holds only views.
  const std::string own = OwnEndpoint();
  const EnvelopeAddress address{own, source_service, tag, destination_endpoint,
                                destination_service};
  // Tested before NextMessageId, so a refusal here uses up no id.
  if (own.empty()) return false;
  return TransportEnvelope::Build(true, NextMessageId(), address, time_to_live_ms, body);
}

uint32_t TransportMessage::Post() {
  if (!IsValid()) return 0;
  // Id and received flag are read before TakeBuffer, which makes the object forget both.
  const uint32_t id = GetMessageId();
  const kx::ThreadId thread = TransportThreadId();
  if (thread == 0) return 0;
  const bool received = IsReceived();
  kx::Message message = MakeEnvelopeMessage(WM_TRANSPORT_SEND, TakeBuffer());
  if (kx::PostThreadMessage(thread, message)) return id;
  // The failed post left the payload with us: take the bytes back as they were.
  Restore(std::move(static_cast<EnvelopePayload*>(message.payload.get())->bytes), received);
  return 0;
}

uint32_t TransportMessage::Send() {
  // GetKind tests for returned first, so a returned request fails here too.
  if (!TransportIsRunning() || !IsValid() || IsReceived() || GetKind() != kEnvelopeKindRequest) {
    return 0;
  }
  return Post();
}

}  // namespace morvelta
