#pragma once

// The network test's numbered lines. Keys count up over the object's life and are never
// reused: clearing the log for a new test does not restart them. Key 0 is never given out, since
// a fetch with key 0 means the stored result.
//
// Thread safety: none; the network test guards it with its lock.

#include <cstdint>

#include "engine/core/node/ordered_map.h"
#include "morvelta/morvelta.h"

namespace morvelta {

class NetworkTestLog {
 public:
  // The new line's key.
  uint32_t Add(const NetworkTestRecord& line);
  // False, with `out` unchanged, for a key not in the log.
  bool Get(uint32_t key, NetworkTestRecord& out) const;
  void Clear() { lines_.Clear(); }
  size_t size() const { return lines_.Size(); }

 private:
  OrderedMap<uint32_t, NetworkTestRecord> lines_;
  uint32_t last_key_ = 0;
};

}  // namespace morvelta
