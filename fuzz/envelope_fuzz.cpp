// Feeds arbitrary bytes to the envelope reader, as a read link receives them: the read link's
// check of the fixed part, Attach, and FindString on every index. A taken envelope must be
// exactly the input, keep its seal, pass the fixed-part check and give all five strings
// inside its header, none holding a NUL; a refused one must leave buffer and object as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_envelope.h"

namespace {

bool Inside(std::string_view text, std::span<const uint8_t> buffer) {
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  return text.data() >= begin && text.data() + text.size() <= begin + buffer.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvelta;
  const std::span<const uint8_t> input(data, size);

  size_t total = 0;
  const bool fixed_ok = size >= kEnvelopeFixedBytes &&
                        CheckEnvelopeFixedPart(input.first(kEnvelopeFixedBytes), total);
  if (fixed_ok && (total <= kMinReadHeaderBytesExclusive ||
                   total > kMaxEnvelopeHeaderBytes + kMaxEnvelopeBodyBytes)) {
    __builtin_trap();
  }

  for (int n = -1; n <= 6; ++n) {
    const auto found = TransportEnvelope::FindString(n, input);
    if (found && (n < 1 || n > 5 || !Inside(*found, input))) __builtin_trap();
  }

  std::vector<uint8_t> buffer(input.begin(), input.end());
  TransportEnvelope envelope;
  if (!envelope.Attach(buffer)) {
    if (envelope.IsValid() ||
        !std::equal(buffer.begin(), buffer.end(), input.begin(), input.end())) {
      __builtin_trap();
    }
    return 0;
  }
  const std::span<const uint8_t> held = envelope.bytes();
  if (!buffer.empty() || !std::equal(held.begin(), held.end(), input.begin(), input.end()) ||
      !fixed_ok || total != size || envelope.GetMessageId() == 0 ||
      envelope.GetKind() == kEnvelopeKindNone) {
    __builtin_trap();
  }
  std::vector<uint8_t> resealed(input.begin(), input.end());
  if (!SealEnvelope(resealed) || !std::equal(resealed.begin(), resealed.end(), input.begin())) {
    __builtin_trap();
  }
  EnvelopeSizes sizes;
  ReadEnvelopeSizes(input, sizes);
  for (int n = 1; n <= 5; ++n) {
    const auto found = envelope.FindString(n);
    if (!found || !Inside(*found, held.first(sizes.header_bytes)) ||
        found->find('\0') != std::string_view::npos) {
      __builtin_trap();
    }
  }
  if (envelope.GetBody().size() != sizes.body_bytes) __builtin_trap();
  // Ageing and returning keep the envelope whole.
  std::vector<uint8_t> aged(input.begin(), input.end());
  SetEnvelopeTimeToLive(aged, EnvelopeTimeToLive(aged) / 2);
  SetEnvelopeReturned(aged);
  TransportEnvelope again;
  if (!again.Attach(aged) || again.GetKind() != kEnvelopeKindReturned) __builtin_trap();
  return 0;
}
