/*
 * Stores bytes in a circular buffer tracked by two running totals, one for writing and one for
 * reading, which are mapped to buffer positions. Push and Pop move the full request or nothing, in
 * up to two pieces.
 */
#include "engine/media/audio/series/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

bool ByteRing::Reset(int32_t size_bytes) {
  buffer_.clear();
  Clear();
  if (size_bytes < 1 || size_bytes > kMaxBytes) return false;
  buffer_.assign(static_cast<size_t>(size_bytes), 0);
  return true;
}

bool ByteRing::Push(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(Free())) return false;
  const size_t at = PositionOf(write_total_);
  const size_t first = std::min(bytes.size(), buffer_.size() - at);
  std::memcpy(buffer_.data() + at, bytes.data(), first);
  // The rest wraps to the front: 5 bytes written at position 8 of 10 split into 2 and 3. Without a
  // wrap this copies nothing.
  std::memcpy(buffer_.data(), bytes.data() + first, bytes.size() - first);
  write_total_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool ByteRing::Pop(std::span<uint8_t> out, bool consume) {
  if (out.empty() || out.size() > static_cast<size_t>(Used())) return false;
  const size_t at = PositionOf(read_total_);
  const size_t first = std::min(out.size(), buffer_.size() - at);
  std::memcpy(out.data(), buffer_.data() + at, first);
  std::memcpy(out.data() + first, buffer_.data(), out.size() - first);
  // Without `consume` the read total stays put, so the next Pop returns the same bytes again.
  if (consume) read_total_ += static_cast<int64_t>(out.size());
  return true;
}

}  // namespace morvelta
