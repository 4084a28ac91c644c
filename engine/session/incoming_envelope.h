#pragma once

// IncomingEnvelope: what the session's dispatch reads of an envelope the transport delivered:
// its kind, where it came from, where it went and its body. Built from the TransportEnvelope a
// thread message carried (kind 0 when it carried none), or by tests and the fuzz target
// directly, which may also give kinds the transport never delivers.
//
// Threads: a view; valid while the envelope it was made from lives.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/net/transport/transport_envelope.h"

namespace morvelta {

struct IncomingEnvelope {
  int kind = kEnvelopeKindNone;
  std::string_view source_endpoint;
  std::string_view source_service;
  std::string_view destination_endpoint;
  std::string_view destination_service;
  std::span<const uint8_t> body;
  // A reply carries the id of the request it answers.
  uint32_t message_id = 0;
  // It came over a link the sending peer opened to this engine: its source is only the name
  // that peer claimed, so nothing it says about where or who the peer is counts.
  bool accepted_link = false;

  // The view of a held envelope; kind 0 (nothing else) when none is held.
  static IncomingEnvelope Of(const TransportEnvelope& envelope, bool accepted_link = false) {
    IncomingEnvelope view;
    view.accepted_link = accepted_link;
    if (!envelope.IsValid()) return view;
    view.kind = envelope.GetKind();
    view.source_endpoint = envelope.GetSourceEndpoint();
    view.source_service = envelope.GetSourceService();
    view.destination_endpoint = envelope.GetDestinationEndpoint();
    view.destination_service = envelope.GetDestinationService();
    view.body = envelope.GetBody();
    view.message_id = envelope.GetMessageId();
    return view;
  }
};

}  // namespace morvelta
