/*
 * Keeps outgoing packets in a fixed pool of slots and decides which is written next. Queueing
 * derives an order from the packets already waiting, copies the bytes into the lowest free slot
 * and renumbers. NextSlot only picks a slot; it stays occupied until it is freed.
 */
#include "engine/media/sender/send_queue.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

SendQueue::SendQueue() : slots_(std::make_unique<std::array<SendSlot, sender::kSendSlots>>()) {}

int SendQueue::FirstFreeSlot() const {
  for (size_t i = 0; i < sender::kSendSlots; ++i) {
    if ((*slots_)[i].free) return static_cast<int>(i);
  }
  return -1;
}

int SendQueue::NextSlot() const {
  int best = -1;
  for (size_t i = 0; i < sender::kSendSlots; ++i) {
    const SendSlot& s = (*slots_)[i];
    if (s.free) continue;
    if (best < 0 || s.order < slot(best).order) best = static_cast<int>(i);
  }
  return best;
}

uint32_t SendQueue::OrderFor(uint32_t priority) const {
  bool any = false;
  uint32_t largest = 0;
  for (const SendSlot& s : *slots_) {
    // Slots with a smaller class number are passed over. With video at 10 and control at 20, a new
    // video packet gets 11 and a new control packet gets 21.
    if (s.free || s.priority < priority) continue;
    largest = any ? std::max(largest, s.order) : s.order;
    any = true;
  }
  return any ? largest + 1 : 0;
}

void SendQueue::Renumber() {
  std::array<int, sender::kSendSlots> occupied{};
  size_t count = 0;
  for (size_t i = 0; i < sender::kSendSlots; ++i) {
    if (!(*slots_)[i].free) occupied[count++] = static_cast<int>(i);
  }
  // Equal orders keep their index order, as taking the lowest index first would.
  std::stable_sort(occupied.begin(), occupied.begin() + static_cast<ptrdiff_t>(count),
                   [this](int a, int b) { return slot(a).order < slot(b).order; });
  for (size_t i = 0; i < count; ++i) {
    // Orders 10, 11 and 20 become 10, 20 and 30; the sequence is unchanged.
    slot(occupied[i]).order = static_cast<uint32_t>((i + 1) * sender::kRenumberStep);
  }
}

void SendQueue::Place(int index, uint32_t type, std::span<const uint8_t> data, bool fragmented,
                      uint32_t priority, uint16_t to_come) {
  // Computed while the slot is still marked free; otherwise the old priority and order left in it
  // would count.
  const uint32_t order = OrderFor(priority);
  SendSlot& s = slot(index);
  s.type = type;
  s.free = false;
  s.fragmented = fragmented;
  s.priority = priority;
  s.length = static_cast<uint32_t>(data.size());
  s.to_come = to_come;
  s.order = order;
  // The size is not checked here: QueuePacket has already compared it with the slot's capacity.
  if (!data.empty()) std::memcpy(s.data.data(), data.data(), data.size());
}

int SendQueue::QueuePacket(uint32_t type, std::span<const uint8_t> data, bool fragmented,
                           uint32_t priority, size_t fragment_bytes, uint8_t frame_number) {
  if (FirstFreeSlot() < 0) return -1;
  if (!fragmented) {
    if (data.size() > sender::kSlotDataBytes) return -1;
    Place(FirstFreeSlot(), type, data, false, priority, 0);
  } else {
    if (SplitFrame(data, fragment_bytes, FreeCount(), frame_number, pieces_) != SplitStatus::kOk) {
      return -1;
    }
    const bool fits =
        pieces_.size() <= FreeCount() &&
        std::all_of(pieces_.begin(), pieces_.end(), [](const std::vector<uint8_t>& piece) {
          return piece.size() <= sender::kSlotDataBytes;
        });
    // Everything is checked before the first piece is placed, so a frame is queued whole or not at
    // all, and FirstFreeSlot cannot return -1 in the loop.
    if (!fits) return -1;
    // Each piece is ordered after the ones placed before it, and to_come counts down: three pieces
    // carry 2, 1 and 0.
    for (size_t i = 0; i < pieces_.size(); ++i) {
      Place(FirstFreeSlot(), type, pieces_[i], true, priority,
            static_cast<uint16_t>(pieces_.size() - 1 - i));
    }
  }
  Renumber();
  return 0;
}

void SendQueue::FreeAll() {
  for (SendSlot& s : *slots_) s.free = true;
}

size_t SendQueue::FreeCount() const {
  return static_cast<size_t>(
      std::count_if(slots_->begin(), slots_->end(), [](const SendSlot& s) { return s.free; }));
}

}  // namespace morvelta
