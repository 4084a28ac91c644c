#pragma once

// TransportMessage: the envelope a service builds, sends and receives. A request built here
// carries the own endpoint name as its source and a fresh id from NextMessageId; Send hands it
// to the transport thread as WM_TRANSPORT_SEND. What a service receives (a thread message
// under its registered id) is wrapped with the posted-message constructor, which checks the
// envelope and takes its bytes.
//
// Threads: one thread at a time uses an object; Post and Send may come from any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/net/transport/transport_envelope.h"
#include "platform/sys/message.h"

namespace morvelta {

class TransportMessage : public TransportEnvelope {
 public:
  // Holds nothing.
  TransportMessage() = default;
  // A request from the own endpoint (not valid when Build refuses it).
  TransportMessage(std::string_view source_service, std::string_view tag,
                   std::string_view destination_endpoint, std::string_view destination_service,
                   uint32_t time_to_live_ms, std::span<const uint8_t> body);
  // Takes the envelope a posted message carries (AttachPosted); not valid when it fails the
  // checks, and the message then keeps its payload.
  explicit TransportMessage(kx::Message& posted);

  // Rebuilds this message as a new request (new id) with these arguments. False when the own
  // endpoint name is not set or Build refuses; the held envelope then stays.
  bool Build(std::string_view source_service, std::string_view tag,
             std::string_view destination_endpoint, std::string_view destination_service,
             uint32_t time_to_live_ms, std::span<const uint8_t> body);

  // Posts the held envelope to the transport thread. The message id on success (the buffer
  // now belongs to the transport); 0 when nothing is held or the post fails (kept here).
  uint32_t Post();
  // Post, only while the transport runs and for a request built here (not received, not
  // returned); otherwise 0 and nothing is posted.
  uint32_t Send();
};

}  // namespace morvelta
