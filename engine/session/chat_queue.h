#pragma once

// ChatQueue: the received chat texts (or remote commands) under running ids, from 1 on. It
// keeps the newest kChatQueueMaxEntries entries; an older id is no longer found. Texts are
// kept up to kChatStoredTextBytes bytes, cut on a character boundary: no caller can take more.
//
// Threads: owned by the session; the session thread adds and the program's thread looks up,
// both under the session lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/node/ordered_map.h"

namespace morvelta {

struct ChatEntry {
  std::string from;
  std::string message;
  int32_t type = 0;
};

class ChatQueue {
 public:
  // Queues the entry under the next id and answers that id.
  uint32_t Add(std::string_view from, std::string_view message, int32_t type);
  // The entry of `id`, or null.
  const ChatEntry* Find(uint32_t id) const;
  // The id given last; 0 before the first entry.
  uint32_t last_id() const { return last_id_; }
  std::size_t size() const { return entries_.Size(); }

 private:
  OrderedMap<uint32_t, ChatEntry> entries_;
  uint32_t last_id_ = 0;
  // The oldest id still kept (ids are given in order, so the oldest leaves first).
  uint32_t oldest_id_ = 1;
};

}  // namespace morvelta
