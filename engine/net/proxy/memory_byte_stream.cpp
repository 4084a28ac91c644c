/*
 * Plays a script of bytes back to the reader and keeps a copy of everything sent, leaving the time
 * budget untouched. It holds only a view of the script, which must outlive it.
 */
#include "engine/net/proxy/memory_byte_stream.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

int MemoryByteStream::SendAll(const void* data, int length, uint32_t* /*budget_ms*/) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  sent_.insert(sent_.end(), bytes, bytes + length);
  return length;
}

int MemoryByteStream::ReceiveExact(void* data, int length, uint32_t* /*budget_ms*/) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  const size_t n = std::min(static_cast<size_t>(length), incoming_.size() - consumed_);
  // With 4 bytes left, a read of 10 gives 4 and the next one gives -1.
  if (n == 0 && length > 0) return -1;
  if (n > 0) std::memcpy(data, incoming_.data() + consumed_, n);
  consumed_ += n;
  return static_cast<int>(n);
}

}  // namespace morvelta
