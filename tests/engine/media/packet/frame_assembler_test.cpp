// Reassembly of frames from pieces: a fresh or broken stream waits for a key frame, gaps break
// it, frame numbers wrap, and Take never writes more than it is given.

#include "engine/media/packet/frame_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/split_frame.h"
#include "engine/media/packet/video_frame_prefix.h"

namespace morvelta {
namespace {

using Pieces = std::vector<std::vector<uint8_t>>;

// Byte i is seed + 13 * i, cut to 8 bits. Two different seeds differ at every position, so bytes
// from the wrong frame show up in a comparison.
std::vector<uint8_t> Compressed(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// The encoder's output: prefix then compressed frame, cut as the sender cuts it.
Pieces Split(bool key, uint32_t interval_ms, const std::vector<uint8_t>& compressed,
             uint8_t number) {
  std::vector<uint8_t> frame;
  ByteWriter writer(frame);
  WriteVideoFramePrefix({key, interval_ms}, writer);
  writer.WriteBytes(compressed);
  Pieces pieces;
  // EXPECT is used because ASSERT needs a function that returns void. On a failed split the caller
  // still gets whatever is in pieces.
  EXPECT_EQ(SplitFrame(frame, kFragmentBytes, 100, number, pieces), SplitStatus::kOk);
  return pieces;
}

class FrameAssembly : public ::testing::Test {
 protected:
  // Adds every piece; true when all were taken.
  bool AddAll(const Pieces& pieces) {
    bool all = true;
    // Add stands on the left of && so that it runs for every piece. The other way round, the first
    // refusal would keep the remaining pieces from the assembler.
    for (const auto& piece : pieces) all = assembler_.Add(piece) && all;
    return all;
  }

  // The frame Take hands out, or nothing.
  std::optional<std::vector<uint8_t>> Take() {
    std::vector<uint8_t> out(kMaxDecoderInputBytes);
    uint32_t length = 0;
    // Starting at -1 makes the check for 0 below prove that Take writes the kind even when it
    // hands out no frame.
    int32_t kind = -1;
    uint32_t interval = 0;
    const int answer = assembler_.Take(out, length, kind, interval);
    // The interval is kept whatever the answer, so last_interval_ belongs to the latest call, not
    // to the latest frame.
    last_interval_ = interval;
    if (answer != FrameAssembler::kTakeOk) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(kind, 0);
      return std::nullopt;
    }
    EXPECT_EQ(kind, FrameAssembler::kTakenKind);
    out.resize(length);
    return out;
  }

  // The fixture is built anew for each test, so each one starts with a broken assembler that waits
  // for a key frame.
  FrameAssembler assembler_;
  uint32_t last_interval_ = 0;
};

TEST_F(FrameAssembly, KeyFrameComesOutWithoutItsPrefix) {
  const auto compressed = Compressed(3000, 1);
  const Pieces pieces = Split(true, 143, compressed, 10);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_TRUE(assembler_.broken());
  EXPECT_TRUE(assembler_.Add(pieces[0]));
  // The first piece of a key frame already repairs the stream. The frame itself is not complete
  // until the third piece is in.
  EXPECT_FALSE(assembler_.broken());
  EXPECT_TRUE(assembler_.Add(pieces[1]));
  EXPECT_FALSE(Take()) << "not complete yet";
  EXPECT_TRUE(assembler_.Add(pieces[2]));
  EXPECT_TRUE(assembler_.complete());
  EXPECT_EQ(assembler_.last_frame_number(), 10);
  EXPECT_EQ(assembler_.fragments_expected(), 255);
  EXPECT_EQ(Take(), compressed);
  EXPECT_EQ(last_interval_, 143u);
  EXPECT_FALSE(assembler_.complete());
  EXPECT_FALSE(Take()) << "a frame comes out once";
}

TEST_F(FrameAssembly, FreshAssemblerWaitsForAKeyFrame) {
  EXPECT_FALSE(AddAll(Split(false, 10, Compressed(2000, 2), 1)));
  EXPECT_FALSE(Take());
  EXPECT_TRUE(assembler_.broken());
  // A key frame repairs the stream even though its number does not follow.
  EXPECT_TRUE(AddAll(Split(true, 10, Compressed(2000, 3), 200)));
  EXPECT_EQ(Take(), Compressed(2000, 3));
  // Frame 201 is a delta and is accepted only because the key frame moved the expected number on
  // from 200.
  EXPECT_TRUE(AddAll(Split(false, 10, Compressed(100, 4), 201)));
  EXPECT_EQ(Take(), Compressed(100, 4));
}

TEST_F(FrameAssembly, FrameNumbersWrapFrom255To0) {
  ASSERT_TRUE(AddAll(Split(true, 1, Compressed(1500, 5), 254)));
  ASSERT_TRUE(Take());
  // Number 0 has to count as the successor of 255. If the next number were worked out as 256 and
  // not cut to a byte, frame 0 would look like a gap.
  for (const int number : {255, 0, 1}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(AddAll(Split(false, 1, Compressed(2500, static_cast<uint8_t>(number)),
                             static_cast<uint8_t>(number))));
    EXPECT_EQ(Take(), Compressed(2500, static_cast<uint8_t>(number)));
    EXPECT_FALSE(assembler_.broken());
  }
}

TEST_F(FrameAssembly, GapsBreakTheStreamUntilTheNextKeyFrame) {
  struct Case {
    const char* name;
    // Pieces sent after key frame 0 (3 pieces) was taken; then delta frame 2 follows whole.
    std::vector<std::pair<int, int>> frame_and_piece;
  };
  // Each pair is a frame and a piece index, added in the order listed. {1, 0}, {1, 2} therefore
  // sends the first and last pieces of frame 1 and leaves out the middle one.
  const Case cases[] = {
      {"frame 1 missing", {}},
      {"middle piece of frame 1 lost", {{1, 0}, {1, 2}}},
      {"last piece of frame 1 lost", {{1, 0}, {1, 1}}},
      {"first piece of frame 1 lost", {{1, 1}, {1, 2}}},
      {"piece of frame 1 repeated", {{1, 0}, {1, 1}, {1, 1}, {1, 2}}},
      {"pieces of frame 1 swapped", {{1, 0}, {1, 2}, {1, 1}}},
      {"piece of frame 0 inside frame 1", {{1, 0}, {0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own assembler, so the damage and repair of one case cannot affect the
    // next.
    FrameAssembler assembler;
    std::vector<Pieces> frames;
    for (uint8_t n = 0; n < 2; ++n) frames.push_back(Split(n == 0, 1, Compressed(3000, n), n));
    for (const auto& piece : frames[0]) ASSERT_TRUE(assembler.Add(piece));
    std::vector<uint8_t> out(10000);
    uint32_t length = 0;
    uint32_t interval = 0;
    int32_t kind = 0;
    ASSERT_EQ(assembler.Take(out, length, kind, interval), FrameAssembler::kTakeOk);

    // The answers are ignored because pieces that arrive before the fault can be accepted. What
    // counts is how frame 2 fares afterwards.
    for (const auto& [frame, piece] : c.frame_and_piece) assembler.Add(frames[frame][piece]);
    assembler.Take(out, length, kind, interval);

    // Every piece of delta frame 2 must be refused, although the frame itself arrives whole,
    // because frame 1 was never completed.
    for (const auto& piece : Split(false, 1, Compressed(3000, 2), 2)) {
      EXPECT_FALSE(assembler.Add(piece));
    }
    EXPECT_TRUE(assembler.broken());
    EXPECT_EQ(assembler.Take(out, length, kind, interval), FrameAssembler::kTakeNotReady);

    // Key frame 3 depends on no earlier frame, so it is taken whole and must match byte for byte,
    // with nothing left over from frame 1.
    for (const auto& piece : Split(true, 1, Compressed(3000, 3), 3)) {
      EXPECT_TRUE(assembler.Add(piece));
    }
    ASSERT_EQ(assembler.Take(out, length, kind, interval), FrameAssembler::kTakeOk);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), Compressed(3000, 3));
  }
}

TEST_F(FrameAssembly, TakeRefusesADestinationTooSmallAndCopiesNothing) {
  constexpr uint8_t kCanary = 0x55;
  const auto compressed = Compressed(2000, 6);
  ASSERT_TRUE(AddAll(Split(true, 40, compressed, 1)));

  // The 16 spare bytes and the fill value reveal any write past the end, or any write at all when
  // Take refuses.
  std::vector<uint8_t> dest(compressed.size() + 16, kCanary);
  // The outputs start at 7 so that the zero checks below prove Take resets them on refusal.
  uint32_t length = 7;
  int32_t kind = 7;
  uint32_t interval = 7;
  // The destination is one byte short: 1999 for a frame of 2000.
  EXPECT_EQ(assembler_.Take(std::span(dest).first(compressed.size() - 1), length, kind, interval),
            FrameAssembler::kTakeTooLarge);
  EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == kCanary; }));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(interval, 0u);
  // The refused frame is gone; the stream goes on.
  EXPECT_EQ(assembler_.Take(dest, length, kind, interval), FrameAssembler::kTakeNotReady);
  EXPECT_FALSE(assembler_.broken());

  // Delta frame 2 is accepted because the refused frame 1 still counts as received. Only its bytes
  // were lost to the caller.
  ASSERT_TRUE(AddAll(Split(false, 40, compressed, 2)));
  // A destination of exactly the frame's size is enough, so the limit is inclusive.
  EXPECT_EQ(assembler_.Take(std::span(dest).first(compressed.size()), length, kind, interval),
            FrameAssembler::kTakeOk);
  EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + length), compressed);
  EXPECT_TRUE(
      std::all_of(dest.begin() + length, dest.end(), [](uint8_t b) { return b == kCanary; }));
}

TEST_F(FrameAssembly, FramesOfFourBytesOrLessYieldNothing) {
  // Just the prefix: the interval and no compressed byte.
  ASSERT_TRUE(AddAll(Split(true, 5, {}, 1)));
  EXPECT_TRUE(assembler_.complete());
  // A complete frame with nothing after the prefix is used up by Take without being handed out, as
  // the next line shows. The stream stays intact, so delta frame 2 can follow.
  EXPECT_FALSE(Take());
  EXPECT_FALSE(assembler_.complete());
  ASSERT_TRUE(AddAll(Split(false, 5, {0xAB}, 2)));
  EXPECT_EQ(Take(), std::vector<uint8_t>{0xAB});
}

TEST_F(FrameAssembly, PiecesTooShortAreDroppedWithoutEffect) {
  // This frame is left waiting on purpose: the short pieces below must not disturb it, and it is
  // taken only at the end.
  ASSERT_TRUE(AddAll(Split(true, 5, Compressed(10, 7), 1)));
  struct Case {
    const char* name;
    std::vector<uint8_t> piece;
  };
  const Case cases[] = {
      {"empty", {}},
      {"two bytes", {0, 0}},
      {"first-piece trailer without a key byte", {0, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(assembler_.Add(c.piece));
    EXPECT_TRUE(assembler_.complete());
    EXPECT_EQ(assembler_.last_frame_number(), 1);
  }
  EXPECT_EQ(Take(), Compressed(10, 7));
}

TEST(FrameAssemblyCap, AFrameLongerThanTheDecoderInputBreaksTheStream) {
  constexpr size_t kMaxFrame = 2000;
  FrameAssembler assembler(kMaxFrame);
  // The cap counts compressed bytes without the prefix: 2001 break the stream here, while 2000
  // pass below. Single answers are ignored, since pieces before the overrun may be accepted.
  for (const auto& piece : Split(true, 5, Compressed(kMaxFrame + 1, 8), 1)) {
    assembler.Add(piece);
  }
  EXPECT_TRUE(assembler.broken());
  EXPECT_FALSE(assembler.complete());
  std::vector<uint8_t> out(kMaxDecoderInputBytes);
  uint32_t length = 0;
  int32_t kind = 0;
  uint32_t interval = 0;
  EXPECT_EQ(assembler.Take(out, length, kind, interval), FrameAssembler::kTakeNotReady);

  for (const auto& piece : Split(true, 5, Compressed(kMaxFrame, 9), 2)) {
    EXPECT_TRUE(assembler.Add(piece));
  }
  ASSERT_EQ(assembler.Take(out, length, kind, interval), FrameAssembler::kTakeOk);
  EXPECT_EQ(length, kMaxFrame);
}

TEST(FrameAssemblyCap, HostileTrailersCannotGrowTheBufferPastItsCap) {
  // 256 claimed pieces of 65,497 bytes each would be 16 MB.
  FrameAssembler assembler(100000);
  std::vector<uint8_t> piece(kMaxStreamPayloadBytes, 1);
  int taken = 0;
  // The first trailer byte counts down from 255 to 0 as in a well-formed frame, so the sequence
  // gives no cause for refusal and only the cap can stop it.
  for (int i = 255; i >= 0; --i) {
    piece[piece.size() - 3] = static_cast<uint8_t>(i);
    piece[piece.size() - 2] = 255;
    piece[piece.size() - 1] = 1;
    taken += assembler.Add(piece) ? 1 : 0;
  }
  // One piece of about 65,000 bytes fits under 100,000, but a second would bring the total to
  // about 131,000. That breaks the stream, and the other 254 pieces are refused as well.
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(assembler.broken());
}

}  // namespace
}  // namespace morvelta
