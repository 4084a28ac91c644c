// Property: whatever a lossy, reordering, duplicating path does to the pieces, every frame
// that comes out is byte-equal to one that was sent, and a delta frame comes out only right
// after the frame before it (so the decoder never sees a broken chain).
// A clean path delivers every frame.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/frame_assembler.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/split_frame.h"
#include "engine/media/packet/video_frame_prefix.h"

namespace morvelta {
namespace {

struct SentFrame {
  bool key = false;
  std::vector<uint8_t> compressed;  // bytes 0..3 hold the frame's index
};

struct Faults {
  const char* name;
  double drop;
  double duplicate;
  double swap;
};

constexpr size_t kFrames = 400;

std::vector<SentFrame> MakeFrames(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> small(4, 4000);
  std::uniform_int_distribution<size_t> large(4000, 20000);
  std::bernoulli_distribution key(0.08);
  std::bernoulli_distribution big(0.15);
  std::vector<SentFrame> frames(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    SentFrame& f = frames[i];
    f.key = i == 0 || key(rng);
    f.compressed.resize(big(rng) ? large(rng) : small(rng));
    for (auto& b : f.compressed) b = static_cast<uint8_t>(rng());
    const auto index = static_cast<uint32_t>(i);
    std::memcpy(f.compressed.data(), &index, sizeof index);
  }
  return frames;
}

// The pieces as they reach the receiver.
std::vector<std::vector<uint8_t>> Transmit(const std::vector<SentFrame>& frames,
                                           uint8_t first_number, const Faults& faults,
                                           std::mt19937& rng) {
  std::vector<std::vector<uint8_t>> sent;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> frame;
    ByteWriter writer(frame);
    WriteVideoFramePrefix({frames[i].key, static_cast<uint32_t>(i % 1001)}, writer);
    writer.WriteBytes(frames[i].compressed);
    std::vector<std::vector<uint8_t>> pieces;
    const auto number = static_cast<uint8_t>(first_number + i);
    EXPECT_EQ(SplitFrame(frame, kFragmentBytes, 64, number, pieces), SplitStatus::kOk);
    for (auto& p : pieces) sent.push_back(std::move(p));
  }
  std::bernoulli_distribution drop(faults.drop);
  std::bernoulli_distribution duplicate(faults.duplicate);
  std::bernoulli_distribution swap(faults.swap);
  std::vector<std::vector<uint8_t>> received;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (drop(rng)) continue;
    received.push_back(sent[i]);
    if (duplicate(rng)) received.push_back(sent[i]);
  }
  for (size_t i = 0; i + 1 < received.size(); ++i) {
    if (swap(rng)) std::swap(received[i], received[i + 1]);
  }
  return received;
}

TEST(FrameAssemblyProperty, OnlyIntactFramesComeOutInAnUnbrokenChain) {
  const Faults kFaults[] = {
      {"clean", 0, 0, 0},
      {"drops", 0.01, 0, 0},
      {"duplicates", 0, 0.01, 0},
      {"reorders", 0, 0, 0.01},
      {"everything", 0.01, 0.01, 0.01},
      {"heavy", 0.05, 0.05, 0.05},
  };
  for (const Faults& faults : kFaults) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(faults.name) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::vector<SentFrame> frames = MakeFrames(rng);
      // Start near the wrap so every run crosses 255 -> 0.
      const auto first_number = static_cast<uint8_t>(250 + seed);
      const auto received = Transmit(frames, first_number, faults, rng);

      FrameAssembler assembler;
      std::vector<uint8_t> out(kMaxDecoderInputBytes);
      long previous = -1;
      size_t delivered = 0;
      for (const auto& piece : received) {
        assembler.Add(piece);
        uint32_t length = 0;
        int32_t kind = 0;
        uint32_t interval = 0;
        if (assembler.Take(out, length, kind, interval) != FrameAssembler::kTakeOk) continue;
        ASSERT_GE(length, 4u);
        uint32_t index = 0;
        std::memcpy(&index, out.data(), sizeof index);
        ASSERT_LT(index, frames.size());
        const SentFrame& f = frames[index];
        ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), f.compressed)
            << "frame " << index;
        EXPECT_EQ(interval, index % 1001);
        // A key frame resets the decoder, so even a repeated or late copy of one is harmless.
        ASSERT_TRUE(f.key || static_cast<long>(index) == previous + 1)
            << "delta frame " << index << " after " << previous;
        previous = index;
        ++delivered;
      }
      if (faults.drop == 0 && faults.duplicate == 0 && faults.swap == 0) {
        EXPECT_EQ(delivered, frames.size());
      } else {
        EXPECT_GT(delivered, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace morvelta
