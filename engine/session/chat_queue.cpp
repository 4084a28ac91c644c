/*
 * Stores each text, shortened, under a running id and drops the oldest entries beyond the limit,
 * after which Find answers null for their ids.
 */
#include "engine/session/chat_queue.h"

#include "engine/core/util/bounded_text.h"
#include "engine/session/session_constants.h"

namespace morvelta {
namespace {

// Ids run on past 2^32 - 1 to 1 again: 0 never names an entry.
uint32_t NextId(uint32_t id) { return id == UINT32_MAX ? 1 : id + 1; }

std::string Kept(std::string_view text) {
  return std::string(text.substr(0, Utf8CutLength(text, kChatStoredTextBytes)));
}

}  // namespace

uint32_t ChatQueue::Add(std::string_view from, std::string_view message, int32_t type) {
  last_id_ = NextId(last_id_);
  entries_.Assign(last_id_, ChatEntry{Kept(from), Kept(message), type});
  while (entries_.Size() > kChatQueueMaxEntries) {
    entries_.Erase(oldest_id_);
    // Stepped by the same NextId as last_id_, so it follows the ids across the wrap to 1.
    oldest_id_ = NextId(oldest_id_);
  }
  return last_id_;
}

const ChatEntry* ChatQueue::Find(uint32_t id) const {
  const auto it = entries_.Find(id);
  return it != entries_.End() ? &it->second : nullptr;
}

}  // namespace morvelta
