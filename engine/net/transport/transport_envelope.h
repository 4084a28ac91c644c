#pragma once

// TransportEnvelope: one service message between endpoints in its wire form (layout in
// envelope_format.h): a self-checking header naming source and destination endpoint and
// service, a tag, a message id, a kind and a time-to-live, followed by the body, which is a
// MessageContainer wire form that the transport never looks into (except for its own control
// messages).
//
// The object owns at most one envelope buffer. Build writes and seals a new one; Attach takes
// one from the wire or from a posted thread message, only after checking it whole: bit 7,
// non-zero version bits, 16 <= H, exactly H + body bytes, id not 0, both checksums and all
// five strings with their NUL before H. A refused buffer stays with the caller and the held
// envelope is unchanged.
//
// This header is the codec alone (no transport thread), for every program that speaks the
// format: the engine, the test broker, the fuzz target.
//
// Threads: one thread at a time uses an object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/base/base_object.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/envelope_payload.h"
#include "engine/net/transport/transport_constants.h"
#include "platform/sys/message.h"

namespace morvelta {

// The strings of an envelope as Build takes them; absent ones are empty.
struct EnvelopeAddress {
  std::string_view source_endpoint;  // never empty
  std::string_view source_service;
  std::string_view tag;
  std::string_view destination_endpoint;  // empty: the source endpoint
  std::string_view destination_service;   // empty: a control message
};

class TransportEnvelope : public BaseObject {
 public:
  TransportEnvelope() = default;
  ~TransportEnvelope() override = default;
  TransportEnvelope(const TransportEnvelope&) = delete;
  TransportEnvelope& operator=(const TransportEnvelope&) = delete;
  TransportEnvelope(TransportEnvelope&&) noexcept = default;
  TransportEnvelope& operator=(TransportEnvelope&&) noexcept = default;

  // An envelope buffer is held.
  bool IsValid() const override { return valid_; }
  // The buffer came from the wire or a posted message (Attach), not from Build.
  bool IsReceived() const { return received_; }

  // Writes and seals a new envelope, replacing the held one. Refused (nothing changed) for an
  // empty source endpoint, a string over 255 characters or holding a NUL, an empty body or one
  // over 16 MiB.
  bool Build(bool request, uint32_t message_id, const EnvelopeAddress& address,
             uint32_t time_to_live_ms, std::span<const uint8_t> body);

  // Takes `buffer` (left empty) when it passes every check; otherwise false and both this
  // object and `buffer` are unchanged.
  bool Attach(std::vector<uint8_t>& buffer);
  // Attach of the EnvelopePayload a posted message carries; on success the message's payload
  // is taken (freed), on failure the message keeps it.
  bool AttachPosted(kx::Message& message);
  // Frees the buffer; not valid, not received.
  void Release();
  // Hands the buffer out (for a post) and forgets it; empty when none is held.
  std::vector<uint8_t> TakeBuffer();

  // The n-th counted string (1 .. 5) of the held buffer or of `buffer`: nullopt for another n,
  // a buffer too short for its fixed part, or a length or NUL that does not fit before
  // min(H, buffer size).
  std::optional<std::string_view> FindString(int n) const;
  static std::optional<std::string_view> FindString(int n, std::span<const uint8_t> buffer);

  // The whole envelope; empty when none is held.
  std::span<const uint8_t> bytes() const { return buffer_; }
  std::span<uint8_t> mutable_bytes() { return buffer_; }
  // Body at H, field + 1 bytes; empty without a buffer.
  std::span<const uint8_t> GetBody() const;
  uint32_t GetMessageId() const;
  uint32_t GetTimeToLive() const;
  bool IsRequest() const;
  // Held, with the request bit clear.
  bool IsReply() const;
  bool IsReturned() const;
  // kEnvelopeKindNone, kEnvelopeKindReturned (checked first), kEnvelopeKindRequest,
  // kEnvelopeKindReply.
  int GetKind() const;
  // Strings 1, 2, 3, 4 and 5; empty when none is held.
  std::string_view GetSourceEndpoint() const;
  std::string_view GetSourceService() const;
  std::string_view GetTag() const;
  std::string_view GetDestinationEndpoint() const;
  std::string_view GetDestinationService() const;

 protected:
  // Takes back a buffer this object handed out (a post that failed), as it was.
  void Restore(std::vector<uint8_t> buffer, bool received);

 private:
  static bool CheckWhole(std::span<const uint8_t> buffer);
  std::string_view StringOrEmpty(int n) const;
  uint8_t Flags() const { return valid_ ? buffer_[kEnvelopeFlagsOffset] : 0; }

  bool valid_ = false;
  bool received_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace morvelta
