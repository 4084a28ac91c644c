#include "engine/core/message/range_coder.h"

#include <algorithm>

#include "engine/core/message/range_model.h"
#include "engine/core/wire/byte_reader.h"

namespace morvelta {
namespace {

constexpr uint32_t kTopBits = 1u << 24;
constexpr uint32_t kBottomBits = 1u << 16;
constexpr uint32_t kFullRange = 0xFFFFFFFFu;
constexpr size_t kFirstDecodeReserveBytes = 64 * 1024;

// One step of the shared normalisation: true when another byte must move out (encoder) or in
// (decoder). May shrink `range` to end exactly at the next 2^16 boundary when it straddles a
// 2^24 boundary while too small, which is what keeps the coder free of carries.
inline bool NeedsShift(uint32_t low, uint32_t& range) {
  if ((low ^ (low + range)) >= kTopBits) {
    if (range >= kBottomBits) return false;
    range = (0u - low) & 0xFFFFu;
  }
  return true;
}

}  // namespace

void RangeCoder::Encode(std::span<const uint8_t> raw, std::vector<uint8_t>& out) {
  RangeModel model;
  uint32_t low = 0;
  uint32_t range = kFullRange;
  // Valid entry lists code to well under twice their size; the vector grows if one does not.
  out.reserve(out.size() + raw.size() + raw.size() / 2 + kMinCodedBytes);
  for (const uint8_t symbol : raw) {
    const uint32_t r = range / model.Total();
    low += r * model.Cumulative(symbol);
    range = r * model.Frequency(symbol);
    while (NeedsShift(low, range)) {
      out.push_back(static_cast<uint8_t>(low >> 24));
      low <<= 8;
      range <<= 8;
    }
    model.Update(symbol);
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(low >> shift));
}

bool RangeCoder::Decode(std::span<const uint8_t> coded, size_t raw_size, std::vector<uint8_t>& raw,
                        size_t& consumed) {
  raw.clear();
  consumed = 0;
  ByteReader in(coded);
  uint32_t code = 0;
  if (!in.ReadU32Be(code)) return false;
  raw.reserve(std::min(raw_size, kFirstDecodeReserveBytes));
  RangeModel model;
  uint32_t low = 0;
  uint32_t range = kFullRange;
  for (size_t i = 0; i < raw_size; ++i) {
    const uint32_t total = model.Total();
    const uint32_t r = range / total;
    if (r == 0) return false;  // cannot happen after normalisation; never divide by it
    const uint32_t value = (code - low) / r;
    if (value >= total) return false;
    uint32_t cumulative = 0;
    const uint8_t symbol = model.Find(value, cumulative);
    raw.push_back(symbol);
    low += r * cumulative;
    range = r * model.Frequency(symbol);
    while (NeedsShift(low, range)) {
      uint8_t next = 0;
      if (!in.ReadU8(next)) {
        consumed = in.Position();
        return false;
      }
      code = (code << 8) | next;
      low <<= 8;
      range <<= 8;
    }
    model.Update(symbol);
  }
  consumed = in.Position();
  return true;
}

}  // namespace morvelta
