// How a frame is cut into pieces: the count rule, the slot reserve, the trailers, and the
// frames that cannot be sent at all.

#include "engine/media/packet/split_frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"

namespace morvelta {
namespace {

// Multiplying by 31 makes 256 neighbouring bytes all different, and i / 256 shifts each further
// block by one: byte 0 is 0 and byte 256 is 1. Pieces that are swapped, repeated or cut at the
// wrong place therefore do not join up to the same frame.
std::vector<uint8_t> Frame(size_t length) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return frame;
}

TEST(FrameAssemblySplit, PieceSizesFollowTheCountRule) {
  struct Case {
    const char* name;
    size_t length;
    size_t free_slots;
    std::vector<size_t> data_bytes;
  };
  // The count is the length divided by 1200, rounded to nearest: 1700 gives 1.42, so one piece,
  // and 1800 gives 1.5, so two. Few free slots lower it: 10,000 bytes would make 8 pieces, but 10
  // free slots allow 5, while 13 allow all 8. Every piece but the last holds 1200 bytes and the
  // last takes the rest, here 10,000 - 4 * 1200 = 5200.
  const Case cases[] = {
      {"1000 bytes: one piece", 1000, 100, {1000}},
      {"1900 bytes: 1200 + 700", 1900, 100, {1200, 700}},
      {"1700 bytes rounds down to one piece", 1700, 100, {1700}},
      {"1800 bytes rounds up", 1800, 100, {1200, 600}},
      {"10,000 with 10 free: 4 x 1200 + 5200", 10000, 10, {1200, 1200, 1200, 1200, 5200}},
      {"10,000 with plenty free: 8 pieces",
       10000,
       13,
       {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1600}},
      {"slot reserve never raises the count", 2400, 6, {1200, 1200}},
      {"few slots still give at least 2 pieces", 5000, 3, {1200, 3800}},
      {"a one-piece frame stays one piece with few slots", 1000, 1, {1000}},
      {"empty frame: a trailer alone", 0, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = Frame(c.length);
    std::vector<std::vector<uint8_t>> pieces;
    ASSERT_EQ(SplitFrame(frame, kFragmentBytes, c.free_slots, 77, pieces), SplitStatus::kOk);
    // Fatal on a mismatch, because the loop below indexes data_bytes by piece.
    ASSERT_EQ(pieces.size(), c.data_bytes.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_EQ(pieces[i].size(), c.data_bytes[i] + kPieceTrailerBytes);
      PieceTrailer t;
      ASSERT_TRUE(ReadPieceTrailer(pieces[i], t));
      // This counts down to 0 while pieces_minus_one stays the same, so three pieces carry 2, 1, 0
      // beside a constant 2. The two are equal in the first piece alone.
      EXPECT_EQ(t.still_to_come, pieces.size() - 1 - i);
      EXPECT_EQ(t.pieces_minus_one, pieces.size() - 1);
      EXPECT_EQ(t.frame_number, 77);
      EXPECT_EQ(t.IsFirst(), i == 0);
      joined.insert(joined.end(), pieces[i].begin(), pieces[i].end() - kPieceTrailerBytes);
    }
    EXPECT_EQ(joined, frame);
  }
}

TEST(FrameAssemblySplit, FramesThatCannotBeSentAreRefused) {
  struct Case {
    const char* name;
    size_t length;
    size_t fragment_bytes;
    size_t free_slots;
    SplitStatus status;
  };
  // A frame that needs splitting takes at least two pieces, so one slot is too few for 3000 bytes.
  // Where slots hold the count down, the last piece grows and can pass its limit of 65497 data
  // bytes. The fragment size is checked even for a 100-byte frame that would fit in one piece.
  const Case cases[] = {
      {"two pieces, one slot", 3000, kFragmentBytes, 1, SplitStatus::kTooFewSlots},
      {"no free slot", 100, kFragmentBytes, 0, SplitStatus::kTooFewSlots},
      {"last piece past a stream frame", 80000, kFragmentBytes, 7, SplitStatus::kTooLarge},
      {"last piece one byte too long", 1200 + 65498, kFragmentBytes, 2, SplitStatus::kTooLarge},
      {"fragment size 0", 100, 0, 100, SplitStatus::kBadFragmentSize},
      {"fragment larger than a stream frame", 100, 65498, 100, SplitStatus::kBadFragmentSize},
      {"more than 256 pieces and a long rest", 400000, kFragmentBytes, 1000,
       SplitStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with an old piece, so the test also proves that a refusal empties the output.
    std::vector<std::vector<uint8_t>> pieces = {{1, 2, 3}};
    EXPECT_EQ(SplitFrame(Frame(c.length), c.fragment_bytes, c.free_slots, 0, pieces), c.status);
    EXPECT_TRUE(pieces.empty());
  }
}

TEST(FrameAssemblySplit, LargestFramesFitTheOneByteTrailer) {
  // The last piece exactly fills a stream frame.
  SplitPlan plan = PlanSplit(1200 + 65497, kFragmentBytes, 2);
  EXPECT_EQ(plan.status, SplitStatus::kOk);
  EXPECT_EQ(plan.count, 2u);
  EXPECT_EQ(plan.last_data_bytes, 65497u);

  // With many slots the count stops at 256; the rest goes to the last piece.
  const size_t length = 255 * kFragmentBytes + 60000;
  // The length is 366,000 bytes, which would round to 305 pieces. The trailer stores the count
  // minus one in a byte, so 256 is the most it can tell, and the last piece takes 366,000 - 255 *
  // 1200 = 60,000 bytes.
  plan = PlanSplit(length, kFragmentBytes, 1000);
  ASSERT_EQ(plan.status, SplitStatus::kOk);
  EXPECT_EQ(plan.count, 256u);
  std::vector<std::vector<uint8_t>> pieces;
  ASSERT_EQ(SplitFrame(Frame(length), kFragmentBytes, 1000, 5, pieces), SplitStatus::kOk);
  ASSERT_EQ(pieces.size(), 256u);
  // In the first of 256 pieces both trailer counts, still to come and pieces minus one, are at
  // their one-byte maximum.
  EXPECT_EQ(pieces.front()[pieces.front().size() - 3], 255);
  EXPECT_EQ(pieces.front()[pieces.front().size() - 2], 255);
  EXPECT_EQ(pieces.back().size(), 60000u + kPieceTrailerBytes);
}

}  // namespace
}  // namespace morvelta
