// The ACM converter's buffering rules, seen through the GSM 6.10 encoder and decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "tests/engine/media/audio/codec/test_signal.h"

namespace morvelta {
namespace {

// One block codes 320 samples, which are 640 bytes of 16-bit PCM.
constexpr size_t kBlockBytes = 65;
constexpr size_t kBlockPcmBytes = 640;
constexpr uint8_t kCanary = 0x55;

std::vector<uint8_t> EncodeAll(const std::vector<uint8_t>& pcm) {
  GsmEncoder encoder;
  EXPECT_EQ(encoder.Open({}), 0);
  // Room for one block beyond the whole ones, so that surplus output would show in the size
  // instead of being cut off by the capacity.
  std::vector<uint8_t> out(pcm.size() / kBlockPcmBytes * kBlockBytes + kBlockBytes);
  const int written = encoder.Convert(pcm, out);
  EXPECT_GE(written, 0);
  // A failed conversion returns a negative count, which must not reach the cast.
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

TEST(GsmEncoder, KeepsAnUnfinishedBlockForTheNextCall) {
  const auto pcm = test::ToBytes(test::VoicedSignal(640, 8000));
  GsmEncoder encoder;
  ASSERT_EQ(encoder.Open({}), 0);
  std::vector<uint8_t> out(2 * kBlockBytes);

  // 1000 = 640 + 360: one block is coded and 360 bytes wait.
  EXPECT_EQ(encoder.Convert(pcm.data(), 1000, out.data(), out.size()), 65);
  EXPECT_EQ(encoder.pending_bytes(), 360u);
  // 360 + 280 = 640 completes the second block and leaves nothing waiting.
  EXPECT_EQ(encoder.Convert(pcm.data() + 1000, 280, out.data() + 65, out.size() - 65), 65);
  EXPECT_EQ(encoder.pending_bytes(), 0u);

  // The carried bytes were coded in their place: the same as one call over all 1280 bytes.
  EXPECT_EQ(out, EncodeAll(pcm));
}

TEST(GsmEncoder, AnySplitOfTheInputGivesTheSameBlocks) {
  // Long enough to cross the 137-block step limit inside one call.
  const auto pcm = test::ToBytes(test::VoicedSignal(320 * 300, 8000));
  const auto whole = EncodeAll(pcm);
  // 300 blocks need at least three steps under that limit: 137 + 137 + 26.
  ASSERT_EQ(whole.size(), 300 * kBlockBytes);

  GsmEncoder encoder;
  ASSERT_EQ(encoder.Open({}), 0);
  std::vector<uint8_t> pieces(whole.size());
  size_t in = 0;
  size_t out = 0;
  // The sizes run 1, 8, 57, 400, 802, 1617 and so on, within 1 to 1999. They fall below and above
  // one block, and odd ones split a sample between two calls. The size is never 0, so the loop
  // always advances.
  for (size_t chunk = 1; in < pcm.size(); chunk = chunk * 7 % 1999 + 1) {
    const size_t n = std::min(chunk, pcm.size() - in);
    const int written =
        encoder.Convert(pcm.data() + in, n, pieces.data() + out, pieces.size() - out);
    // Stops the test before a negative count is added to `out` as a huge size_t.
    ASSERT_GE(written, 0);
    in += n;
    out += static_cast<size_t>(written);
  }
  // The input is exactly 300 blocks, so nothing may be left waiting in the encoder after the last
  // piece.
  EXPECT_EQ(out, whole.size());
  EXPECT_EQ(pieces, whole);
}

TEST(AcmConverter, RefusesMissingBuffersAndClosedObjects) {
  GsmEncoder encoder;
  uint8_t in[640] = {};
  uint8_t out[65] = {};
  EXPECT_EQ(encoder.Convert(in, sizeof(in), out, sizeof(out)), -1) << "not open";
  ASSERT_EQ(encoder.Open({}), 0);
  // Empty input on an open converter is a success that writes nothing, unlike the null buffers
  // below.
  EXPECT_EQ(encoder.Convert(in, 0, out, sizeof(out)), 0);
  EXPECT_EQ(encoder.Convert(nullptr, sizeof(in), out, sizeof(out)), -1);
  EXPECT_EQ(encoder.Convert(in, sizeof(in), nullptr, sizeof(out)), -1);
  // Fewer than 640 bytes: a return of 0 here means the input was kept for later, not refused.
  EXPECT_EQ(encoder.Convert(in, 100, out, sizeof(out)), 0);
  // Exactly 100, so the refused calls above left nothing behind.
  EXPECT_EQ(encoder.pending_bytes(), 100u);
  // Closed on purpose with 100 bytes waiting, so that the check after reopening can tell whether
  // they were discarded.
  encoder.Close();
  EXPECT_FALSE(encoder.is_open());
  EXPECT_EQ(encoder.Convert(in, sizeof(in), out, sizeof(out)), -1);
  ASSERT_EQ(encoder.Open({}), 0);
  EXPECT_EQ(encoder.pending_bytes(), 0u) << "a reopened converter starts empty";
}

TEST(AcmConverter, OpensOnlyWhatACodecServes) {
  struct Case {
    const char* name;
    uint32_t tag;
    PcmFormat pcm;
    int expected;
  };
  const Case cases[] = {
      {"gsm 8000", kAudioTagGsm610, {1, 8000}, 0},
      {"gsm 11025", kAudioTagGsm610, {1, 11025}, 0},
      {"gsm 22050", kAudioTagGsm610, {1, 22050}, 0},
      {"gsm stereo", kAudioTagGsm610, {2, 8000}, -1},
      {"gsm rate 0", kAudioTagGsm610, {1, 0}, -1},
      {"no codec for a-law here", kAudioTagALaw, {1, 8000}, -1},
      {"g723.1 is not behind the base", kAudioTagG7231, {1, 8000}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the base class directly with the GSM block sizes for each case, so only the tag and the
    // PCM format decide whether it opens.
    AcmConverter converter(c.tag, true, 640, 640, 65);
    EXPECT_EQ(converter.Open(c.pcm), c.expected);
    // A refused Open must leave the converter closed.
    EXPECT_EQ(converter.is_open(), c.expected == 0);
  }
}

TEST(GsmCodec, RoundTripKeepsTheVoicedSignal) {
  const auto signal = test::VoicedSignal(320 * 50, 8000);
  const auto blocks = EncodeAll(test::ToBytes(signal));
  ASSERT_EQ(blocks.size(), 50 * kBlockBytes);

  GsmDecoder decoder;
  ASSERT_EQ(decoder.Open({}), 0);
  // 16,000 samples take 32,000 bytes, which is 50 blocks of 640.
  std::vector<uint8_t> pcm(signal.size() * 2);
  ASSERT_EQ(decoder.Convert(blocks, pcm), static_cast<int>(pcm.size()));
  // GSM 6.10 is lossy; this signal measures 16.8 dB.
  EXPECT_GT(test::SnrDb(signal, test::ToSamples(pcm)), 13.0);
}

TEST(GsmDecoder, DecodesOnlyWholeBlocksThatFit) {
  const auto blocks = EncodeAll(test::ToBytes(test::VoicedSignal(320 * 10, 8000)));
  ASSERT_EQ(blocks.size(), 10 * kBlockBytes);
  struct Case {
    const char* name;
    size_t input_bytes;
    size_t capacity;
    int expected;
  };
  // The result is the smaller of input / 65 and capacity / 640, in whole blocks, times 640. For
  // 650 bytes into 2020, that is min(10, 3) * 640 = 1920.
  const Case cases[] = {
      {"all blocks", 650, 6400, 6400},
      {"truncated tail dropped", 2 * 65 + 30, 6400, 1280},
      {"less than a block", 64, 6400, 0},
      {"capacity of three blocks and a bit", 650, 3 * 640 + 100, 1920},
      {"capacity below one block", 650, 639, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GsmDecoder decoder;
    ASSERT_EQ(decoder.Open({}), 0);
    // The 16 bytes past the stated capacity keep the canary value unless the decoder writes too
    // far.
    std::vector<uint8_t> out(c.capacity + 16, kCanary);
    EXPECT_EQ(decoder.Convert(blocks.data(), c.input_bytes, out.data(), c.capacity), c.expected);
    // This also covers the cases where the capacity ran out: the whole blocks left undecoded are
    // not kept either.
    EXPECT_EQ(decoder.pending_bytes(), 0u) << "a decoder carries nothing into the next packet";
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary) << i;
  }
}

TEST(GsmDecoder, ADamagedPacketDoesNotShiftTheNextOne) {
  const auto blocks = EncodeAll(test::ToBytes(test::VoicedSignal(320 * 2, 8000)));
  std::vector<uint8_t> reference(1280);
  std::vector<uint8_t> after_damage(1280);
  {
    // The reference needs its own decoder, because GSM decoding carries state from one block to
    // the next.
    GsmDecoder decoder;
    ASSERT_EQ(decoder.Open({}), 0);
    ASSERT_EQ(decoder.Convert(blocks, reference), 1280);
  }
  GsmDecoder decoder;
  ASSERT_EQ(decoder.Open({}), 0);
  std::vector<uint8_t> scratch(640);
  // 40 bytes are less than a block, so nothing is decoded and the decoder's state stays as it was
  // after Open.
  EXPECT_EQ(decoder.Convert(blocks.data(), 40, scratch.data(), scratch.size()), 0);
  // The count alone would not reveal a shift: 40 kept bytes plus 130 still hold two whole blocks,
  // or 1280 bytes. Only comparing the samples does.
  EXPECT_EQ(decoder.Convert(blocks, after_damage), 1280);
  // The 40 bytes were dropped, not kept in front of the next packet's blocks.
  EXPECT_EQ(after_damage, reference);
}

}  // namespace
}  // namespace morvelta
