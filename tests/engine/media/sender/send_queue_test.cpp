// The send queue's order: classes, renumbering, the lowest index on a tie, and frames that do
// not fit.
#include "engine/media/sender/send_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"

namespace morvelta {
namespace {

using sender::kClassAudio;
using sender::kClassControl;
using sender::kClassVideo;

std::vector<uint8_t> Bytes(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n, fill); }

int Queue(SendQueue& queue, uint32_t type, uint32_t priority, uint8_t tag, size_t bytes = 10) {
  return queue.QueuePacket(type, Bytes(bytes, tag), false, priority, kFragmentBytes, 0);
}

// The first data bytes of the occupied slots, in sending order (the queue is emptied).
std::vector<uint8_t> SendingOrder(SendQueue& queue) {
  std::vector<uint8_t> tags;
  for (int i = queue.NextSlot(); i >= 0; i = queue.NextSlot()) {
    tags.push_back(queue.slot(i).data[0]);
    queue.Free(i);
  }
  return tags;
}

TEST(SendQueue, VideoGoesBeforeQueuedAudioAndControlAfterIt) {
  SendQueue queue;
  ASSERT_EQ(Queue(queue, kPacketVideo, kClassVideo, 'V'), 0);
  ASSERT_EQ(Queue(queue, kPacketAudio, kClassAudio, 'A'), 0);
  EXPECT_EQ(queue.slot(0).order, 10u);
  EXPECT_EQ(queue.slot(1).order, 20u);
  EXPECT_EQ(queue.OrderFor(kClassVideo), 11u);
  EXPECT_EQ(queue.OrderFor(kClassAudio), 21u);
  EXPECT_EQ(queue.OrderFor(kClassControl), 21u);
  ASSERT_EQ(Queue(queue, kPacketVideo, kClassVideo, 'v'), 0);
  ASSERT_EQ(Queue(queue, kPacketControl, kClassControl, 'C'), 0);
  EXPECT_EQ(SendingOrder(queue), std::vector<uint8_t>({'V', 'v', 'A', 'C'}));
}

TEST(SendQueue, ClassesOverAFreshQueueAndTies) {
  SendQueue queue;
  EXPECT_EQ(queue.OrderFor(kClassControl), 0u);
  EXPECT_EQ(queue.NextSlot(), -1);
  // A packet goes after everything queued of its class or above: control after all, audio
  // after audio and video, video only after video.
  ASSERT_EQ(Queue(queue, kPacketVideo, kClassVideo, 'V'), 0);
  ASSERT_EQ(Queue(queue, kPacketControl, kClassControl, 'C'), 0);
  ASSERT_EQ(Queue(queue, kPacketAudio, kClassAudio, 'A'), 0);
  ASSERT_EQ(Queue(queue, kPacketVideo, kClassVideo, 'v'), 0);
  EXPECT_EQ(SendingOrder(queue), std::vector<uint8_t>({'V', 'v', 'A', 'C'}));

  // Equal orders: the lowest index goes first, and renumbering keeps that.
  SendQueue ties;
  ASSERT_EQ(Queue(ties, kPacketAudio, kClassAudio, 'a'), 0);
  ASSERT_EQ(Queue(ties, kPacketAudio, kClassAudio, 'b'), 0);
  ties.slot(1).order = ties.slot(0).order;
  EXPECT_EQ(ties.NextSlot(), 0);
  ties.Renumber();
  EXPECT_EQ(ties.slot(0).order, 10u);
  EXPECT_EQ(ties.slot(1).order, 20u);
  // Unsigned compare: a huge order comes last.
  ties.slot(0).order = 0xFFFFFFFFu;
  EXPECT_EQ(ties.NextSlot(), 1);
}

TEST(SendQueue, SplitsFramesIntoTrailedPiecesAndRefusesWhatDoesNotFit) {
  SendQueue queue;
  const auto frame = Bytes(3000, 7);
  ASSERT_EQ(queue.QueuePacket(kPacketVideo, frame, true, kClassVideo, kFragmentBytes, 9), 0);
  ASSERT_EQ(queue.FreeCount(), sender::kSendSlots - 3);  // 2.5 pieces round to 3
  EXPECT_EQ(queue.slot(0).to_come, 2);
  EXPECT_EQ(queue.slot(2).to_come, 0);
  EXPECT_TRUE(queue.slot(0).fragmented);
  EXPECT_EQ(queue.slot(0).length + queue.slot(1).length + queue.slot(2).length,
            3000 + 3 * kPieceTrailerBytes);
  EXPECT_LT(queue.slot(0).order, queue.slot(1).order);
  EXPECT_LT(queue.slot(1).order, queue.slot(2).order);

  struct Case {
    const char* name;
    size_t occupied;  // slots taken before
    size_t bytes;
    bool fragmented;
  };
  const Case refused[] = {
      {"no free slot", sender::kSendSlots, 10, false},
      {"one free slot for a frame", sender::kSendSlots - 1, 3000, true},
      {"a whole packet over a slot", 0, sender::kSlotDataBytes + 1, false},
      {"a last piece over a stream frame", sender::kSendSlots - 2, 200000, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    SendQueue full;
    for (size_t i = 0; i < c.occupied; ++i) ASSERT_EQ(Queue(full, kPacketAudio, kClassAudio, 1), 0);
    EXPECT_EQ(full.QueuePacket(kPacketVideo, Bytes(c.bytes), c.fragmented, kClassVideo,
                               kFragmentBytes, 0),
              -1);
    EXPECT_EQ(full.FreeCount(), sender::kSendSlots - c.occupied);  // nothing half queued
  }
}

}  // namespace
}  // namespace morvelta
