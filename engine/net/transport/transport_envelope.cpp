/*
 * Builds, checks and reads one envelope held as a single byte buffer: a fixed part, five strings,
 * then the body. Build writes a new buffer and seals it, while Attach takes over received bytes
 * only after CheckWhole has passed them. The getters decode from the buffer on each call and lean
 * on valid_, which says whether an envelope is held. TakeBuffer and Restore move the bytes out and
 * back in without checking them again.
 */
#include "engine/net/transport/transport_envelope.h"

#include <algorithm>
#include <array>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

// The length travels in one byte, hence the limit of 255, and a NUL inside the text would make
// CheckWhole refuse the envelope at the receiver.
bool FitsString(std::string_view text) {
  return text.size() <= kMaxEnvelopeStringChars && text.find('\0') == std::string_view::npos;
}

}  // namespace

// Everything is assembled in a local buffer and the members change only at the end, so a failed
// Build leaves the envelope held before as it was.
bool TransportEnvelope::Build(bool request, uint32_t message_id, const EnvelopeAddress& address,
                              uint32_t time_to_live_ms, std::span<const uint8_t> body) {
  // Without a destination endpoint the envelope is addressed to its own source endpoint.
  const std::string_view destination =
      address.destination_endpoint.empty() ? address.source_endpoint : address.destination_endpoint;
  const std::array<std::string_view, kEnvelopeStringCount> strings = {
      address.source_endpoint, address.source_service, address.tag, destination,
      address.destination_service};
  // The body length is stored minus 1 in 24 bits, so an empty body has no encoding, while the
  // largest one, 16 MiB, is stored as 0xFFFFFF.
  if (address.source_endpoint.empty() || !std::all_of(strings.begin(), strings.end(), FitsString) ||
      body.empty() || body.size() > kMaxEnvelopeBodyBytes) {
    return false;
  }
  // Starts at 26 (16 fixed bytes and 2 for each of the five strings). Strings of 3, 4, 0, 3 and 5
  // characters add 15 for a header of 41; the longest possible, 26 + 5 * 255 = 1301, still fits
  // the 16-bit field.
  size_t header_bytes = kMinEnvelopeHeaderBytes;
  for (const std::string_view text : strings) header_bytes += text.size();

  std::vector<uint8_t> buffer;
  buffer.reserve(header_bytes + body.size());
  ByteWriter writer(buffer);
  // A request gets 0x80 | 0x40 | 1 = 0xC1, anything else 0x81.
  writer.WriteU8(static_cast<uint8_t>(kEnvelopeMarkBit | (request ? kEnvelopeRequestBit : 0) |
                                      kEnvelopeVersion));
  writer.WriteU8(0);  // header checksum, sealed below
  writer.WriteU16Le(static_cast<uint16_t>(header_bytes));
  // Body checksum (sealed below) in the low byte, body length - 1 above it.
  writer.WriteU32Le(static_cast<uint32_t>(body.size() - 1) << 8);
  writer.WriteU32Le(message_id);
  writer.WriteU32Le(time_to_live_ms);
  for (const std::string_view text : strings) {
    // Each string is a length byte, its characters and a NUL: "ab" takes four bytes, 02 61 62 00.
    writer.WriteU8(static_cast<uint8_t>(text.size()));
    writer.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    writer.WriteU8(0);
  }
  writer.WriteBytes(body);
  // Sealing comes last because the checksums are computed over bytes that must already be in
  // place.
  SealEnvelope(buffer);

  buffer_ = std::move(buffer);
  valid_ = true;
  received_ = false;
  return true;
}

bool TransportEnvelope::CheckWhole(std::span<const uint8_t> buffer) {
  EnvelopeSizes sizes;
  if (!ReadEnvelopeSizes(buffer, sizes)) return false;
  const uint8_t flags = buffer[kEnvelopeFlagsOffset];
  if ((flags & kEnvelopeMarkBit) == 0 || (flags & kEnvelopeVersionMask) == 0) return false;
  // The size must match exactly, so both a cut-off envelope and one with trailing bytes are
  // refused. GetBody relies on this when it slices the buffer.
  if (sizes.header_bytes < kMinAttachHeaderBytes || buffer.size() != sizes.Total()) return false;
  ByteReader reader(buffer);
  uint32_t message_id = 0;
  reader.Seek(kEnvelopeMessageIdOffset);
  reader.ReadU32Le(message_id);
  // 0 is what GetMessageId answers when no envelope is held, so no received envelope may carry it.
  if (message_id == 0) return false;
  uint8_t header = 0;
  uint8_t body = 0;
  if (!EnvelopeHeaderChecksum(buffer, header) || header != buffer[kEnvelopeHeaderChecksumOffset] ||
      !EnvelopeBodyChecksum(buffer, body) || body != buffer[kEnvelopeBodyChecksumOffset]) {
    return false;
  }
  // Every string lies inside the header and, as Build writes them, holds no NUL of its own: a
  // reader that stops at the first NUL would take another name than one that counts.
  for (int n = 1; n <= static_cast<int>(kEnvelopeStringCount); ++n) {
    // The static FindString is used because the bytes are not yet in buffer_ and valid_ may still
    // be false.
    const std::optional<std::string_view> text = FindString(n, buffer);
    if (!text || text->find('\0') != std::string_view::npos) return false;
  }
  return true;
}

// Takes the bytes by moving them: on success the caller's vector is left empty, on failure both it
// and the envelope held before are unchanged.
bool TransportEnvelope::Attach(std::vector<uint8_t>& buffer) {
  if (!CheckWhole(buffer)) return false;
  buffer_ = std::move(buffer);
  buffer = std::vector<uint8_t>();
  valid_ = true;
  received_ = true;
  return true;
}

bool TransportEnvelope::AttachPosted(kx::Message& message) {
  // The cast gives null for a message without a payload as well as for one of another type. On any
  // failure the message keeps its payload, so the caller can still deal with it.
  auto* payload = dynamic_cast<EnvelopePayload*>(message.payload.get());
  if (payload == nullptr || !Attach(payload->bytes)) return false;
  message.payload.reset();
  return true;
}

void TransportEnvelope::Release() {
  // Assigning a fresh vector lets go of the memory, which clear() would keep as capacity.
  buffer_ = std::vector<uint8_t>();
  valid_ = false;
  received_ = false;
}

std::vector<uint8_t> TransportEnvelope::TakeBuffer() {
  std::vector<uint8_t> out = std::move(buffer_);
  Release();
  return out;
}

// Runs no CheckWhole, so the caller must pass a whole envelope, such as one from TakeBuffer. An
// empty buffer leaves the object without an envelope and drops the received mark.
void TransportEnvelope::Restore(std::vector<uint8_t> buffer, bool received) {
  buffer_ = std::move(buffer);
  valid_ = !buffer_.empty();
  received_ = valid_ && received;
}

std::optional<std::string_view> TransportEnvelope::FindString(int n) const {
  if (!valid_) return std::nullopt;
  return FindString(n, buffer_);
}

std::optional<std::string_view> TransportEnvelope::FindString(int n,
                                                              std::span<const uint8_t> buffer) {
  EnvelopeSizes sizes;
  if (n < 1 || n > static_cast<int>(kEnvelopeStringCount) || !ReadEnvelopeSizes(buffer, sizes)) {
    return std::nullopt;
  }
  // The header length comes from the bytes themselves, so the walk is also held to the real buffer
  // size.
  const size_t end = std::min(sizes.header_bytes, buffer.size());
  size_t position = kEnvelopeStringsOffset;
  for (int i = 1;; ++i) {
    if (position >= end) return std::nullopt;
    const size_t chars = buffer[position];
    // Length byte, characters and NUL must all lie before the end.
    if (end - position < chars + 2 || buffer[position + 1 + chars] != 0) return std::nullopt;
    if (i == n) {
      return std::string_view(reinterpret_cast<const char*>(buffer.data() + position + 1), chars);
    }
    // Strings have no offset table, so string n is reached by stepping over those before it: a
    // first string of 3 characters at 16 puts the second at 16 + 3 + 2 = 21.
    position += chars + 2;
  }
}

std::span<const uint8_t> TransportEnvelope::GetBody() const {
  EnvelopeSizes sizes;
  if (!valid_ || !ReadEnvelopeSizes(buffer_, sizes)) return {};
  // The span points into buffer_, so it must not be used after Build, Attach, Restore, Release or
  // TakeBuffer replaces those bytes.
  return std::span<const uint8_t>(buffer_).subspan(sizes.header_bytes, sizes.body_bytes);
}

uint32_t TransportEnvelope::GetMessageId() const {
  if (!valid_) return 0;
  ByteReader reader(buffer_);
  uint32_t id = 0;
  reader.Seek(kEnvelopeMessageIdOffset);
  reader.ReadU32Le(id);
  return id;
}

uint32_t TransportEnvelope::GetTimeToLive() const {
  return valid_ ? EnvelopeTimeToLive(buffer_) : 0;
}

bool TransportEnvelope::IsRequest() const { return (Flags() & kEnvelopeRequestBit) != 0; }

// valid_ is tested because a missing request bit alone would not tell a reply from no envelope at
// all.
bool TransportEnvelope::IsReply() const { return valid_ && !IsRequest(); }

bool TransportEnvelope::IsReturned() const { return (Flags() & kEnvelopeReturnedBit) != 0; }

int TransportEnvelope::GetKind() const {
  if (!valid_) return kEnvelopeKindNone;
  // Returned is tested first because that bit can stand beside the request bit: flags of 0xE1 give
  // kEnvelopeKindReturned although IsRequest is true too.
  if (IsReturned()) return kEnvelopeKindReturned;
  return IsRequest() ? kEnvelopeKindRequest : kEnvelopeKindReply;
}

// A string that cannot be found and one that is empty look the same to the getters below.
std::string_view TransportEnvelope::StringOrEmpty(int n) const {
  return FindString(n).value_or(std::string_view());
}

// The numbers follow the order in which Build writes the strings, counted from 1; the views share
// the lifetime of buffer_'s bytes.
std::string_view TransportEnvelope::GetSourceEndpoint() const { return StringOrEmpty(1); }
std::string_view TransportEnvelope::GetSourceService() const { return StringOrEmpty(2); }
std::string_view TransportEnvelope::GetTag() const { return StringOrEmpty(3); }
std::string_view TransportEnvelope::GetDestinationEndpoint() const { return StringOrEmpty(4); }
std::string_view TransportEnvelope::GetDestinationService() const { return StringOrEmpty(5); }

}  // namespace morvelta
