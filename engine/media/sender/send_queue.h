#pragma once

// SendQueue: the sender's 48 send slots and their order. A packet is copied once into a slot
// (a video frame into one slot per piece, each with its trailer) and written from there.
// Control packets go before audio, audio before video, but a packet never overtakes one of its
// own class or a lower one already queued; orders are renumbered 10, 20, 30... after each
// packet so that they stay small.
//
// Threads: the send thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/media/packet/split_frame.h"
#include "engine/media/sender/sender_constants.h"

namespace morvelta {

struct SendSlot {
  uint32_t type = 0;  // the track: 1 audio, 2 video, 255 control
  bool free = true;
  bool mark = false;  // Renumber's scratch
  bool fragmented = false;
  uint32_t priority = 0;  // class: 1 control, 2 audio, 4 video
  uint32_t length = 0;    // data bytes, a piece's trailer included
  uint16_t to_come = 0;   // pieces of the same frame after this one
  uint32_t order = 0;
  std::array<uint8_t, sender::kSlotDataBytes> data;
};

class SendQueue {
 public:
  SendQueue();

  // Lowest free index, or -1.
  int FirstFreeSlot() const;
  // The occupied slot with the smallest order (the lowest index on a tie), or -1.
  int NextSlot() const;
  // 1 + the largest order among occupied slots of class `priority` or above; 0 when none.
  uint32_t OrderFor(uint32_t priority) const;
  void Renumber();

  // Queues one packet: whole, or split into pieces of `fragment_bytes` numbered with
  // `frame_number`. 0, or -1 when it does not fit (no free slot, a whole packet over a slot,
  // or a frame the free slots cannot hold), with nothing queued.
  int QueuePacket(uint32_t type, std::span<const uint8_t> data, bool fragmented, uint32_t priority,
                  size_t fragment_bytes, uint8_t frame_number);

  SendSlot& slot(int index) { return (*slots_)[static_cast<size_t>(index)]; }
  const SendSlot& slot(int index) const { return (*slots_)[static_cast<size_t>(index)]; }
  void Free(int index) { slot(index).free = true; }
  void FreeAll();
  size_t FreeCount() const;

 private:
  void Place(int index, uint32_t type, std::span<const uint8_t> data, bool fragmented,
             uint32_t priority, uint16_t to_come);

  std::unique_ptr<std::array<SendSlot, sender::kSendSlots>> slots_;
  std::vector<std::vector<uint8_t>> pieces_;
};

}  // namespace morvelta
