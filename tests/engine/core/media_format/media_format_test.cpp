/*
 * Checks the media format record: its 28-byte form, the audio block size derived from rate, codec
 * tag and duration, and the bounds test applied to such a block. SetAudio and CopyFrom fill in the
 * block size, Serialize and Parse carry it as bytes, and IsBoundedAudio decides whether it is
 * acceptable. The last test links these by feeding the computed block sizes into the bounds check.
 */
#include "engine/core/media_format/media_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {
namespace {

// Comparing raw bytes pins the field order, widths and byte order together with the default
// values, so a change to any of them fails here.
TEST(MediaFormatTest, DefaultsAreTheOwnSendersUsualFormat) {
  const MediaFormat format;
  const std::array<uint8_t, 28> expected = {28,  0,   0,   0,   240, 0, 0, 0, 64,  1, 0, 0,
                                            'x', 'c', '0', '2',  //
                                            64,  31,  0,   0,   49,  0, 0, 0, 128, 7, 0, 0};
  EXPECT_EQ(format.Serialize(), expected);
}

TEST(MediaFormatTest, SetAudioDerivesTheBlockSize) {
  struct Case {
    uint32_t rate;
    uint32_t tag;
    int32_t duration_ms;
    uint32_t block_bytes;
  };
  // A duration of -1 asks for the codec's usual block. Otherwise the size is rate x ms / 1000 x 2
  // bytes, rounded to whole frames: 8000 Hz for 100 ms is 1600 bytes, and 1600 / 640 = 2.5 rounds
  // up to 3 frames, or 1920. A block of 0 means the rate or codec is not supported.
  const Case cases[] = {
      // The codecs' usual blocks.
      {8000, 49, -1, 1920},
      {11025, 49, -1, 2560},
      {22050, 49, -1, 5120},
      {8000, 66, -1, 1920},
      {11025, 66, -1, 2400},
      {22050, 66, -1, 5280},
      {8000, 6, -1, 960},
      {11025, 7, -1, 1200},
      {22050, 6, -1, 2400},
      {44100, 49, -1, 0},  // a rate no codec here takes
      {8000, 1, -1, 0},    // PCM is not sent
      // Whole frames for a duration, rounded half up.
      {8000, 49, 100, 1920},   // 640 x round(2.5)
      {8000, 49, 10, 640},     // 640 x round(0.25), raised to one frame
      {8000, 49, 360, 5760},   // 640 x 9
      {8000, 66, 30, 480},     // 480 x round(1.0)
      {8000, 66, 45, 960},     // 480 x round(1.5)
      {11025, 66, 100, 2400},  // 480 x round(4.59)
      {8000, 7, 20, 480},      // 100 x round(3.2) = 300, raised to 480
      {8000, 6, 360, 5800},    // 100 x round(57.6)
      {8000, 99, 100, 0},
      // A negative duration other than "none" counts as a huge unsigned one; the block
      // saturates instead of wrapping.
      {22050, 49, -5, UINT32_MAX},
      // The product needs 64 bits: 4e9 x 360 overflows 32.
      {4000000000u, 66, 360, 2880000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rate << " Hz, tag " << c.tag << ", " << c.duration_ms << " ms");
    MediaFormat format;
    format.SetAudio(c.rate, c.tag, c.duration_ms);
    // Rate and tag are stored as given even when no block size can be derived.
    EXPECT_EQ(format.audio_rate_hz, c.rate);
    EXPECT_EQ(format.audio_tag, c.tag);
    EXPECT_EQ(format.audio_block_bytes, c.block_bytes);
  }
}

// The limit lies between 24 and 25: a stated size of 24 makes CopyFrom work out the block, while
// 25 is enough to take the peer's 4321 as it is.
TEST(MediaFormatTest, CopyFromTakesTheBlockSizeOnlyFromAFullRecord) {
  struct Case {
    uint32_t record_bytes;
    uint32_t block_bytes;
  };
  // A short record's block field is not its own: the usual G.723.1 block at 11025 Hz.
  const Case cases[] = {{24, 2400}, {25, 4321}, {28, 4321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_bytes);
    MediaFormat peer;
    peer.record_bytes = c.record_bytes;
    peer.video_width = 176;
    peer.video_height = 144;
    peer.video_fourcc = MakeFourCc('V', 'P', '8', '0');
    peer.audio_rate_hz = 11025;
    peer.audio_tag = kAudioTagG7231;
    peer.audio_block_bytes = 4321;

    MediaFormat own;
    // 99 differs from the default and from the peers' sizes, so it shows that the receiver keeps
    // its own record size.
    own.record_bytes = 99;
    own.CopyFrom(peer);
    EXPECT_EQ(own.record_bytes, 99u);
    EXPECT_EQ(own.video_width, 176u);
    EXPECT_EQ(own.video_height, 144u);
    EXPECT_EQ(own.video_fourcc, peer.video_fourcc);
    EXPECT_EQ(own.audio_rate_hz, 11025u);
    EXPECT_EQ(own.audio_tag, kAudioTagG7231);
    EXPECT_EQ(own.audio_block_bytes, c.block_bytes);
  }
}

TEST(MediaFormatTest, ClearStreamFieldsLeavesOnlyTheRecordSize) {
  MediaFormat format;
  // Serialize still writes 28 bytes here; the record size is a plain field and does not shorten
  // the output.
  format.record_bytes = 24;
  format.ClearStreamFields();
  std::array<uint8_t, 28> expected{};
  expected[0] = 24;
  EXPECT_EQ(format.Serialize(), expected);
}

TEST(MediaFormatTest, ParseReadsWhatSerializeWrote) {
  MediaFormat format;
  // Four different bytes reveal a swapped byte order. Parse accepts this value although it is far
  // larger than the input, so it goes by the length of the span and not by this field.
  format.record_bytes = 0x01020304;
  format.video_height = 0xFFFFFFFF;
  format.video_width = 1920;
  format.video_fourcc = MakeFourCc('V', 'P', '8', '0');
  format.SetAudio(22050, kAudioTagMuLaw, -1);
  const auto bytes = format.Serialize();
  EXPECT_EQ(bytes[0], 0x04);  // little-endian
  EXPECT_EQ(bytes[3], 0x01);

  MediaFormat parsed;
  // A value other than the default and the expected 1920 shows that Parse overwrites what was
  // there.
  parsed.video_width = 1;
  ASSERT_TRUE(MediaFormat::Parse(bytes, &parsed));
  EXPECT_EQ(parsed, format);
}

// Anything under 28 bytes is refused whole, even the 24 that CopyFrom accepts as a stated size. A
// refused parse leaves its output unchanged, and a null output is refused even with good bytes.
TEST(MediaFormatTest, ParseRefusesShortInput) {
  const MediaFormat format;
  const auto bytes = format.Serialize();
  MediaFormat untouched;
  untouched.video_width = 7;
  const MediaFormat before = untouched;
  for (std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{24}, std::size_t{27}}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(MediaFormat::Parse(std::span<const uint8_t>(bytes.data(), size), &untouched));
    EXPECT_EQ(untouched, before);
  }
  EXPECT_FALSE(MediaFormat::Parse(bytes, nullptr));
  // A longer record (a later version) reads its first 28 bytes.
  std::vector<uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0x55);
  MediaFormat parsed;
  ASSERT_TRUE(MediaFormat::Parse(longer, &parsed));
  EXPECT_EQ(parsed, format);
}

TEST(MediaFormatTest, AudioIsBoundedToWholeFramesOfTheLongestConfiguredBlock) {
  struct Case {
    uint32_t rate;
    uint32_t tag;
    uint32_t block;
    bool bounded;
  };
  // A block passes when it is a nonzero multiple of the codec's frame, 640 or 480 bytes, at one of
  // the three supported rates, and no longer than 360 ms rounded to frames. At 22050 Hz that is
  // 15876 bytes, or 24.8 frames, so 25 frames (16000) pass and 26 (16640) do not.
  const Case cases[] = {
      {8000, kAudioTagGsm610, 1920, true},
      {8000, kAudioTagGsm610, 640, true},
      {8000, kAudioTagGsm610, 5760, true},  // 360 ms
      {8000, kAudioTagGsm610, 6400, false},
      {8000, kAudioTagGsm610, 0, false},
      {8000, kAudioTagGsm610, 2, false},
      {8000, kAudioTagGsm610, 639, false},
      {8000, kAudioTagGsm610, 641, false},
      {8000, kAudioTagGsm610, 1760, false},
      {8000, kAudioTagG7231, 480, true},
      {8000, kAudioTagG7231, 479, false},
      {8000, kAudioTagG7231, 1000, false},
      {8000, kAudioTagG7231, 5760, true},
      {8000, kAudioTagG7231, 6240, false},
      {22050, kAudioTagGsm610, 16000, true},  // 25 frames: 1,625 encoded bytes
      {22050, kAudioTagGsm610, 16640, false},
      {11025, kAudioTagG7231, 2400, true},
      {8000, kAudioTagGsm610, 0x80000000u, false},
      {16000, kAudioTagGsm610, 1920, false},
      {44100, kAudioTagG7231, 1920, false},
      {8000, 0, 1920, false},
      {8000, kAudioTagALaw, 960, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, tag " + std::to_string(c.tag) + ", " +
                 std::to_string(c.block) + " bytes");
    EXPECT_EQ(IsBoundedAudio(c.rate, c.tag, c.block), c.bounded);
    MediaFormat format;
    format.audio_rate_hz = c.rate;
    format.audio_tag = c.tag;
    format.audio_block_bytes = c.block;
    // The overload that takes a whole format must agree with the one that takes single values.
    EXPECT_EQ(IsBoundedAudio(format), c.bounded);
  }
  // Every block a sender can configure passes.
  for (uint32_t tag : {kAudioTagGsm610, kAudioTagG7231}) {
    for (uint32_t rate : {8000u, 11025u, 22050u}) {
      EXPECT_TRUE(IsBoundedAudio(rate, tag, AudioBlockBytes(rate, tag, kNoAudioDuration)));
      for (int32_t ms = 30; ms <= kMaxAudioBlockMs; ++ms) {
        // ASSERT stops at the first bad duration, so one broken rule does not print a failure for
        // every millisecond.
        ASSERT_TRUE(IsBoundedAudio(rate, tag, AudioBlockBytes(rate, tag, ms)))
            << rate << " Hz, tag " << tag << ", " << ms << " ms";
      }
    }
  }
}

}  // namespace
}  // namespace morvelta
