// The context's life cycle and refusals: which sizes and codes start a codec, the rate block's
// check, restarting after XCcodecAbort, and decoding after a damaged frame.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "platform/xcl/xcl.h"
#include "tests/platform/xcl/synthetic_video.h"
#include "tests/platform/xcl/test_codec.h"

namespace kx::xcl::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

TEST(XclContext, InitAcceptsOnlySupportedSizesAndCodes) {
  struct Case {
    const char* name;
    int mode;
    int width;
    int height;
    int pixel_code;
    int budget_fps;
    int expected;
  };
  const Case cases[] = {
      {"encode 320x240", XC_MODE_ENCODE, 320, 240, 0, 7, XC_OK},
      {"encode 1024x1024", XC_MODE_ENCODE, 1024, 1024, 0, 7, XC_OK},
      {"encode 160x120", XC_MODE_ENCODE, 160, 120, 0, 7, XC_OK},
      {"encode default fps", XC_MODE_ENCODE, 176, 144, 0, 0, XC_OK},
      {"encode width 0", XC_MODE_ENCODE, 0, 240, 0, 7, XC_ERR_ARGUMENT},
      {"encode height 0", XC_MODE_ENCODE, 320, 0, 0, 7, XC_ERR_ARGUMENT},
      {"encode width 1026", XC_MODE_ENCODE, 1026, 240, 0, 7, XC_ERR_ARGUMENT},
      {"encode height 1026", XC_MODE_ENCODE, 320, 1026, 0, 7, XC_ERR_ARGUMENT},
      {"encode negative width", XC_MODE_ENCODE, -320, 240, 0, 7, XC_ERR_ARGUMENT},
      {"encode odd width", XC_MODE_ENCODE, 321, 240, 0, 7, XC_ERR_ARGUMENT},
      {"encode negative fps", XC_MODE_ENCODE, 320, 240, 0, -7, XC_ERR_ARGUMENT},
      {"decode 176x144", XC_MODE_DECODE, 176, 144, XC_PIXEL_I420, 7, XC_OK},
      {"decode 1024x1024", XC_MODE_DECODE, 1024, 1024, XC_PIXEL_I420, 7, XC_OK},
      {"decode 170x128", XC_MODE_DECODE, 170, 128, XC_PIXEL_I420, 7, XC_ERR_ARGUMENT},
      {"decode 160x120", XC_MODE_DECODE, 160, 120, XC_PIXEL_I420, 7, XC_ERR_ARGUMENT},
      {"decode 1040x240", XC_MODE_DECODE, 1040, 240, XC_PIXEL_I420, 7, XC_ERR_ARGUMENT},
      {"decode height 0", XC_MODE_DECODE, 320, 0, XC_PIXEL_I420, 7, XC_ERR_ARGUMENT},
      {"decode YV12", XC_MODE_DECODE, 320, 240, XC_PIXEL_YV12, 7, XC_OK},
      {"decode RGB32", XC_MODE_DECODE, 320, 240, XC_PIXEL_RGB32, 7, XC_OK},
      {"decode RGB24", XC_MODE_DECODE, 320, 240, XC_PIXEL_RGB24, 7, XC_OK},
      {"decode YUY2", XC_MODE_DECODE, 320, 240, XC_PIXEL_YUY2, 7, XC_OK},
      {"decode UYVY", XC_MODE_DECODE, 320, 240, XC_PIXEL_UYVY, 7, XC_OK},
      {"decode CLJR", XC_MODE_DECODE, 320, 240, XC_PIXEL_CLJR, 7, XC_ERR_ARGUMENT},
      {"decode IF09", XC_MODE_DECODE, 320, 240, XC_PIXEL_IF09, 7, XC_ERR_ARGUMENT},
      {"decode code 0", XC_MODE_DECODE, 320, 240, 0, 7, XC_ERR_ARGUMENT},
      {"mode 2", 2, 320, 240, XC_PIXEL_I420, 7, XC_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCodec codec;
    if (c.mode == XC_MODE_DECODE) {
      codec.SetUpDecoder(c.width, c.height, c.pixel_code);
    } else {
      codec.SetUpEncoder(c.width, c.height, kNeverKey);
      codec.ctx.mode = c.mode;
    }
    codec.ctx.budget_fps = c.budget_fps;
    EXPECT_EQ(XCcodecInit(&codec.ctx), c.expected);
    EXPECT_EQ(codec.ctx.error_flag, c.expected == XC_OK ? 0 : 1);
    EXPECT_EQ(codec.ctx.initialised != 0, c.expected == XC_OK);
    if (c.expected == XC_OK && c.mode == XC_MODE_ENCODE) {
      ASSERT_NE(codec.ctx.input_frame, nullptr);
      // The whole I420 picture is ours to write.
      codec.ctx.input_frame[c.width * c.height * 3 / 2 - 1] = 1;
    }
  }
}

TEST(XclContext, CallsOutOfOrderAreRefused) {
  TestCodec fresh;
  fresh.SetUpEncoder(kWidth, kHeight, kNeverKey);
  EXPECT_EQ(XCcodecCompressFrame(&fresh.ctx), XC_ERR_STATE);
  EXPECT_EQ(fresh.ctx.error_flag, 1);

  TestCodec encoder;
  encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
  ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
  const std::uint8_t frame[16] = {};
  encoder.ctx.compressed = frame;
  encoder.ctx.compressed_size = sizeof(frame);
  EXPECT_EQ(XCcodecDecompressFrame(&encoder.ctx), XC_ERR_STATE);

  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);
  EXPECT_EQ(XCcodecCompressFrame(&decoder.ctx), XC_ERR_STATE);
  // A size changed behind the library's back is not trusted.
  decoder.ctx.width = 640;
  std::vector<std::uint8_t> picture(640 * 480 * 3 / 2);
  EXPECT_EQ(decoder.Decompress(frame, picture.data()), XC_ERR_STATE);

  EXPECT_EQ(XCcodecInit(nullptr), XC_ERR_ARGUMENT);
  EXPECT_EQ(XCcodecRelease(nullptr), XC_ERR_ARGUMENT);
}

TEST(XclContext, RateBlockCarriesTheValueAndACheckByte) {
  TestCodec codec;
  codec.SetUpEncoder(kWidth, kHeight, kNeverKey);
  // The block as the engine builds it for rate 100: 0x64 ^ 0xA7 = 0xC3 in byte 12.
  std::uint8_t block[XC_RATE_BLOCK_BYTES] = {0x64};
  block[XC_RATE_CHECK_OFFSET] = 0xC3;
  EXPECT_EQ(XCcodecSetBitrate(&codec.ctx, block), XC_OK);

  ASSERT_EQ(XCcodecInit(&codec.ctx), XC_OK);
  ASSERT_EQ(codec.SetRate(0x01020304), XC_ERR_ARGUMENT);  // above the largest rate value
  ASSERT_EQ(codec.SetRate(0), XC_ERR_ARGUMENT);
  ASSERT_EQ(codec.SetRate(250), XC_OK);
  std::uint8_t read[XC_RATE_BLOCK_BYTES];
  ASSERT_EQ(XCcodecGetBitrate(&codec.ctx, read), XC_OK);
  const std::uint8_t expected[XC_RATE_BLOCK_BYTES] = {250, 0, 0, 0, 0, 0,         0,
                                                      0,   0, 0, 0, 0, 250 ^ 0xA7};
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 16),
            std::vector<std::uint8_t>(expected, expected + 16));

  // Any one byte changed, check byte included, makes the block wrong.
  for (int i = 0; i < XC_RATE_BLOCK_BYTES; ++i) {
    SCOPED_TRACE(testing::Message() << "byte " << i);
    std::uint8_t wrong[XC_RATE_BLOCK_BYTES];
    std::copy(read, read + 16, wrong);
    wrong[i] ^= 0x10;
    EXPECT_EQ(XCcodecSetBitrate(&codec.ctx, wrong), XC_ERR_ARGUMENT);
    EXPECT_EQ(codec.ctx.error_flag, 1);
    EXPECT_EQ(codec.Rate(), 250U);
  }
  EXPECT_EQ(XCcodecSetBitrate(&codec.ctx, nullptr), XC_ERR_ARGUMENT);
  EXPECT_EQ(XCcodecGetBitrate(&codec.ctx, nullptr), XC_ERR_ARGUMENT);
}

TEST(XclContext, CompressAfterAbortRestartsWithTheRateAndPicture) {
  constexpr std::uint32_t kRate = 250;
  constexpr double kBudgetBytes = kRate * 1000.0 / 7 / 8;
  SyntheticVideo video(kWidth, kHeight, 3);
  TestCodec encoder;
  encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
  ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
  ASSERT_EQ(encoder.SetRate(kRate), XC_OK);
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(encoder.Compress(video.Frame(i), false, frame), XC_OK);

  const auto picture = video.Frame(5);
  std::copy(picture.begin(), picture.end(), encoder.ctx.input_frame);
  std::uint8_t* const input = encoder.ctx.input_frame;
  ASSERT_EQ(XCcodecAbort(&encoder.ctx), XC_OK);
  EXPECT_EQ(encoder.ctx.initialised, 0);
  EXPECT_EQ(encoder.ctx.input_frame, input);
  EXPECT_EQ(encoder.Rate(), kRate);

  // As the adapter retries: no XCcodecInit, the picture already in place.
  encoder.ctx.key_flag = 1;
  ASSERT_EQ(XCcodecCompressFrame(&encoder.ctx), XC_OK);
  EXPECT_NE(encoder.ctx.initialised, 0);
  EXPECT_EQ(encoder.ctx.key_flag, 1);
  frame.assign(encoder.ctx.compressed, encoder.ctx.compressed + encoder.ctx.compressed_size);

  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);
  std::vector<std::uint8_t> decoded(video.FrameBytes());
  ASSERT_EQ(decoder.Decompress(frame, decoded.data()), XC_OK);
  EXPECT_GE(Psnr(picture, decoded), 30.0);

  // The restarted encoder spends the kept rate, not the default one.
  std::size_t bytes = 0;
  constexpr int kFrames = 40;
  for (int i = 6; i < 6 + kFrames; ++i) {
    ASSERT_EQ(encoder.Compress(video.Frame(i), false, frame), XC_OK);
    bytes += frame.size();
  }
  EXPECT_NEAR(static_cast<double>(bytes) / kFrames, kBudgetBytes, kBudgetBytes * 0.25);
}

// Encodes a short run with a forced key frame at kKeyIndex.
class XclDecodeRecovery : public testing::Test {
 protected:
  static constexpr int kFrames = 30;
  static constexpr int kKeyIndex = 20;

  void SetUp() override {
    SyntheticVideo video(kWidth, kHeight, 5);
    TestCodec encoder;
    encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
    ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
    for (int i = 0; i < kFrames; ++i) {
      sources_.push_back(video.Frame(i));
      frames_.emplace_back();
      ASSERT_EQ(encoder.Compress(sources_.back(), i == kKeyIndex, frames_.back()), XC_OK);
    }
    decoder_.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
    ASSERT_EQ(XCcodecInit(&decoder_.ctx), XC_OK);
    picture_.resize(video.FrameBytes());
  }

  int Decode(std::span<const std::uint8_t> frame) {
    return decoder_.Decompress(frame, picture_.data());
  }

  std::vector<std::vector<std::uint8_t>> sources_;
  std::vector<std::vector<std::uint8_t>> frames_;
  TestCodec decoder_;
  std::vector<std::uint8_t> picture_;
};

TEST_F(XclDecodeRecovery, AfterADamagedFrameOnlyTheNextKeyFrameDecodes) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Decode(frames_[i]), XC_OK) << i;
  // A frame cut short is reported, not concealed.
  const std::span<const std::uint8_t> cut(frames_[10].data(), frames_[10].size() / 2);
  EXPECT_EQ(Decode(cut), XC_ERR_FRAME);
  EXPECT_EQ(decoder_.ctx.error_flag, 1);

  // Without a restart, a frame predicted from the damaged picture is flagged by the decoder.
  EXPECT_EQ(Decode(frames_[11]), XC_ERR_FRAME);

  // The adapter's answer to a failure: abort, then start again for the next key frame.
  ASSERT_EQ(XCcodecAbort(&decoder_.ctx), XC_OK);
  EXPECT_EQ(Decode(frames_[12]), XC_ERR_STATE);
  ASSERT_EQ(XCcodecInit(&decoder_.ctx), XC_OK);
  EXPECT_EQ(Decode(frames_[12]), XC_ERR_FRAME);
  EXPECT_EQ(decoder_.ctx.error_flag, 1);
  ASSERT_EQ(FrameKind(frames_[kKeyIndex]), XC_FRAME_KIND_INTRA);
  for (int i = kKeyIndex; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Decode(frames_[i]), XC_OK);
    EXPECT_EQ(decoder_.ctx.error_flag, 0);
    EXPECT_GE(Psnr(sources_[i], picture_), 30.0);
  }
}

TEST_F(XclDecodeRecovery, HostileFramesAreRefusedWithoutHarm) {
  const auto& key = frames_[0];
  std::vector<std::uint8_t> wrong_id = key;
  wrong_id[0] = 2;
  std::vector<std::uint8_t> inter_kind = key;
  inter_kind[1] |= 0x20;
  std::vector<std::uint8_t> intra_kind = frames_[1];
  intra_kind[1] &= 0x1F;
  std::vector<std::uint8_t> kind_seven = key;
  kind_seven[1] |= 0xE0;
  const std::vector<std::uint8_t> header_only(key.begin(), key.begin() + 2);
  std::vector<std::uint8_t> oversized(kWidth * kHeight * 6 + 1, 0);
  oversized[0] = 1;

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* frame;
  };
  const Case cases[] = {
      {"codec id 2", &wrong_id},
      {"key payload marked inter", &inter_kind},
      {"inter payload marked intra", &intra_kind},
      {"kind 7", &kind_seven},
      {"header only", &header_only},
      {"longer than w*h*6", &oversized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(*c.frame), XC_ERR_FRAME);
  }
  decoder_.ctx.compressed = nullptr;
  decoder_.ctx.compressed_size = 100;
  EXPECT_EQ(XCcodecDecompressFrame(&decoder_.ctx), XC_ERR_FRAME);

  // Every cut of a key frame, and random bytes behind a valid header of either kind: answered,
  // never a crash (the sanitizers watch the reads).
  for (std::size_t length = 0; length < key.size(); length += 7) {
    Decode(std::span<const std::uint8_t>(key.data(), length));
  }
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> junk(3 + random() % 3000);
    for (auto& byte : junk) byte = static_cast<std::uint8_t>(random());
    junk[0] = XC_CODEC_ID_VP8_V1;
    junk[1] = (junk[2] & 1) ? 0x20 : 0x00;
    Decode(junk);
  }
  // The decoder is still usable for a proper key frame.
  ASSERT_EQ(XCcodecInit(&decoder_.ctx), XC_OK);
  EXPECT_EQ(Decode(key), XC_OK);
  EXPECT_GE(Psnr(sources_[0], picture_), 30.0);
}

TEST_F(XclDecodeRecovery, APictureOfAnotherSizeIsRefused) {
  TestCodec small;
  small.SetUpDecoder(176, 144, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&small.ctx), XC_OK);
  std::vector<std::uint8_t> output(176 * 144 * 3 / 2 + 1, 0x55);
  EXPECT_EQ(small.Decompress(frames_[0], output.data()), XC_ERR_FRAME);
  EXPECT_EQ(small.ctx.error_flag, 1);
  for (std::uint8_t byte : output) ASSERT_EQ(byte, 0x55);
}

// libvpx would allocate and work for the declared size (most of a gigabyte and seconds at
// 15792 x 15577) before the size could be compared; the header is read first instead.
TEST_F(XclDecodeRecovery, AKeyFrameDeclaringAHugePictureIsRefusedFromItsHeader) {
  ASSERT_GE(frames_[0].size(), 144u);
  std::vector<std::uint8_t> huge(frames_[0].begin(), frames_[0].begin() + 144);
  DeclarePictureSize(huge, 15792, 15577);
  std::vector<std::uint8_t> whole = frames_[0];
  DeclarePictureSize(whole, 16383, 16383);

  rusage before{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  for (const auto* frame : {&huge, &whole}) {
    EXPECT_EQ(Decode(*frame), XC_ERR_FRAME);
    EXPECT_EQ(decoder_.ctx.error_flag, 1);
  }
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  // The peak resident size (KiB) did not grow by anything near a picture of that size.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);

  // Nothing of the decoder was touched: the real key frame decodes without a restart.
  EXPECT_EQ(Decode(frames_[0]), XC_OK);
  EXPECT_GE(Psnr(sources_[0], picture_), 30.0);
}

}  // namespace
}  // namespace kx::xcl::test
