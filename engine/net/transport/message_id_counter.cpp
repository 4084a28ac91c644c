#include "engine/net/transport/message_id_counter.h"

namespace morvelta {

uint32_t MessageIdCounter::Next() {
  uint32_t id = 0;
  // A thread that draws 0 draws again; every other thread's id stays unique.
  do {
    id = value_.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

uint32_t NextMessageId() {
  static MessageIdCounter counter;
  return counter.Next();
}

}  // namespace morvelta
