// The adapter: FOURCCs, the headers it writes and accepts, each input format it converts,
// the key flags it reports and the decoder's refusals after damage.
#include "engine/media/video/codec/video_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/media/video/codec/bitmap_header_fields.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta {
namespace {

namespace bh = bitmap_header;
using test::Header;
using test::I420Header;
using test::MovingPicture;
using test::Psnr;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
// An interval far longer than any run here, so a key frame after the first one comes from a forced
// request and not from the interval.
constexpr int32_t kNeverKey = 10000000;

// A FOURCC that is not recognised falls back to XCJ0, and fourcc() then reports the fallback
// rather than the value given. Construction fills in the settings but leaves the context
// uninitialised until an encoder or decoder is opened.
TEST(VideoCodecAdapter, FourCcSelectsTheVariant) {
  struct Case {
    const char* name;
    uint32_t given;
    uint32_t fourcc;
    int32_t variant;
  };
  const Case cases[] = {
      {"xc00", kFourCcXc00, kFourCcXc00, 0},
      {"xc02", kFourCcXc02, kFourCcXc02, 1},
      {"other", MakeFourCc('a', 'b', 'c', 'd'), kFourCcXcj0, 2},
      {"zero", 0, kFourCcXcj0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec(c.given);
    EXPECT_EQ(codec.fourcc(), c.fourcc);
    EXPECT_EQ(codec.variant(), c.variant);
    EXPECT_EQ(codec.context().fixed_setting, 10000);
    EXPECT_EQ(codec.context().budget_fps, 7);
    EXPECT_EQ(codec.context().initialised, 0);
  }
}

TEST(VideoCodecAdapter, OutputFormatCopiesTheHeaderAndClearsTheRest) {
  VideoCodec codec(kFourCcXc02);
  // Exactly 40 bytes on the heap: a copy of 44 would be caught by ASan.
  const auto i420 = I420Header(kWidth, kHeight);
  const std::vector<uint8_t> input(i420.begin(), i420.end());
  // One byte more than the header needs, so a write past byte 43 changes the 0x55 at the end.
  std::vector<uint8_t> output(kOutputHeaderBytes + 1, 0x55);

  // An empty output asks for the size needed. One byte too few is refused with -1 before anything
  // is written, which the untouched first byte shows.
  EXPECT_EQ(codec.GetOutputFormat(input, {}), 44);
  EXPECT_EQ(codec.GetOutputFormat(input, std::span<uint8_t>(output).first(43)), -1);
  EXPECT_EQ(output[0], 0x55);
  ASSERT_EQ(codec.GetOutputFormat(input, output), 0);

  // 320 * 240 * 3, the room to reserve for a compressed frame, not the 115200 bytes of the I420
  // input. After an encode the same field holds the actual length.
  EXPECT_EQ(bh::ImageSize(output), 230400u);
  EXPECT_EQ(bh::Compression(output), kFourCcXc02);
  EXPECT_EQ(bh::Width(output), kWidth);
  EXPECT_EQ(bh::Height(output), kHeight);
  EXPECT_EQ(bh::BitCount(output), 12);
  EXPECT_TRUE(
      std::all_of(output.begin() + 40, output.begin() + 44, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(output[44], 0x55);
}

// Two layers refuse: -2 comes from the adapter's own range check of 1 to 1024 in each direction,
// -1 from the library, which the odd width of 321 does reach. A negative height is refused here,
// although DecoderQuery accepts one.
TEST(VideoCodecAdapter, EncoderOpensUpTo1024) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int expected;
  };
  const Case cases[] = {
      {"176x144", 176, 144, 0},
      {"1024x1024", 1024, 1024, 0},
      {"1025 wide", 1025, 240, -2},
      {"1026 high", 320, 1026, -2},
      {"zero", 0, 240, -2},
      {"negative", 320, -240, -2},
      {"odd width refused by library", 321, 240, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec(kFourCcXc02);
    std::vector<uint8_t> out(kOutputHeaderBytes);
    EXPECT_EQ(codec.EncoderOpen(Header(c.width, c.height, bh::kI420, 12), out, 30), c.expected);
    // A refused open must leave the context uninitialised, or a later Encode would run on a
    // half-prepared encoder.
    EXPECT_EQ(codec.context().initialised != 0, c.expected == 0);
    if (c.expected == 0) {
      EXPECT_EQ(codec.context().key_interval, 30);
      EXPECT_EQ(codec.context().mode, XC_MODE_ENCODE);
      EXPECT_EQ(codec.context().start_setting, 150);
      EXPECT_EQ(codec.context().start_flag, 1);
      EXPECT_EQ(codec.context().start_extra, 0);
    }
  }
}

// The decoder wants both sides to be multiples of 16 and at most 1024: 170 is 10 * 16 + 10 and
// fails, while 1040 is 65 * 16 and fails on the limit instead. The sign of either height is
// ignored, but the sizes must agree. YVYU is refused as an output even though the encoder takes it
// as an input.
TEST(VideoCodecAdapter, DecoderQueryChecksSizeFourCcAndOutputFormat) {
  const uint32_t xc02 = kFourCcXc02;
  struct Case {
    const char* name;
    std::array<uint8_t, 40> input;
    bool with_output;
    std::array<uint8_t, 40> output;
    int expected;
  };
  const Case cases[] = {
      {"176x144", Header(176, 144, xc02, 12), true, I420Header(176, 144), 0},
      {"170x128", Header(170, 128, xc02, 12), true, I420Header(170, 128), -2},
      {"176x136", Header(176, 136, xc02, 12), true, I420Header(176, 136), -2},
      {"1024x1024", Header(1024, 1024, xc02, 12), true, I420Header(1024, 1024), 0},
      {"1040 wide", Header(1040, 240, xc02, 12), true, I420Header(1040, 240), -2},
      {"no output header", Header(320, 240, xc02, 12), false, {}, 0},
      {"bottom-up input", Header(320, -240, xc02, 12), true, I420Header(320, 240), 0},
      {"top-down output", Header(320, 240, xc02, 12), true, Header(320, -240, bh::kI420, 12), 0},
      {"other fourcc", Header(320, 240, kFourCcXc00, 12), true, I420Header(320, 240), -2},
      {"width differs", Header(320, 240, xc02, 12), true, I420Header(336, 240), -2},
      {"height differs", Header(320, 240, xc02, 12), true, I420Header(320, 256), -2},
      {"RGB32", Header(320, 240, xc02, 12), true, Header(320, 240, bh::kRgb, 32), 0},
      {"YUY2", Header(320, 240, xc02, 12), true, Header(320, 240, bh::kYuy2, 16), 0},
      {"YVYU", Header(320, 240, xc02, 12), true, Header(320, 240, bh::kYvyu, 16), -2},
      {"MJPG", Header(320, 240, xc02, 12), true, Header(320, 240, FourCc('M', 'J', 'P', 'G'), 16),
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec(kFourCcXc02);
    // An empty output span means that no output format is proposed yet, so just the input header
    // is checked.
    EXPECT_EQ(codec.DecoderQuery(c.input, c.with_output ? std::span<const uint8_t>(c.output)
                                                        : std::span<const uint8_t>()),
              c.expected);
  }
}

// Planar outputs leave the stride at 0, while packed ones get the bytes of one row: 1280 for
// RGB32, 960 for RGB24 and 640 for YUY2 at a width of 320.
TEST(VideoCodecAdapter, DecoderOpenSetsPixelCodeAndStride) {
  struct Case {
    const char* name;
    std::array<uint8_t, 40> output;
    int expected;
    int32_t pixel_code;
    int32_t stride;
  };
  const Case cases[] = {
      {"I420", I420Header(kWidth, kHeight), 0, XC_PIXEL_I420, 0},
      {"IYUV", Header(kWidth, kHeight, bh::kIyuv, 12), 0, XC_PIXEL_I420, 0},
      {"YV12", Header(kWidth, kHeight, bh::kYv12, 12), 0, XC_PIXEL_YV12, 0},
      {"RGB32", Header(kWidth, kHeight, bh::kRgb, 32), 0, XC_PIXEL_RGB32, 4 * kWidth},
      {"RGB24", Header(kWidth, kHeight, bh::kRgb, 24), 0, XC_PIXEL_RGB24, 3 * kWidth},
      {"YUY2", Header(kWidth, kHeight, bh::kYuy2, 16), 0, XC_PIXEL_YUY2, 2 * kWidth},
      {"UYVY", Header(kWidth, kHeight, bh::kUyvy, 16), 0, XC_PIXEL_UYVY, 2 * kWidth},
      // The library writes neither of these.
      {"CLJR", Header(kWidth, kHeight, bh::kCljr, 16), -2, 0, 0},
      {"IF09", Header(kWidth, kHeight, bh::kIf09, 9), -2, 0, 0},
      {"RGB16", Header(kWidth, kHeight, bh::kRgb, 16), -2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec(kFourCcXc02);
    EXPECT_EQ(codec.DecoderOpen(Header(kWidth, kHeight, kFourCcXc02, 12), c.output), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(codec.context().mode, XC_MODE_DECODE);
      EXPECT_EQ(codec.context().out_pixel_code, c.pixel_code);
      EXPECT_EQ(codec.context().out_stride, c.stride);
    }
  }
}

// An encoder of kWidth x kHeight with its output buffer.
class VideoCodecEncode : public testing::Test {
 protected:
  // GetOutputFormat fills out_header_ first. Every later Encode is handed this same header and
  // stores the compressed length in its image size field.
  void SetUp() override {
    ASSERT_EQ(codec_.GetOutputFormat(I420Header(kWidth, kHeight), out_header_), 0);
    ASSERT_EQ(codec_.EncoderOpen(I420Header(kWidth, kHeight), out_header_, kNeverKey), 0);
  }

  // All calls share output_ and out_header_, so each frame overwrites the one before it.
  int Encode(std::span<const uint8_t> header, std::span<const uint8_t> input, bool key,
             uint32_t* out_flags) {
    CompressRecord record;
    record.flags = key ? kCompressKeyFrame : 0;
    record.output_header = out_header_;
    record.output = output_;
    record.input_header = header;
    record.input = input;
    record.out_flags = out_flags;
    return codec_.Encode(record);
  }

  // A view into output_, cut to the length the last Encode stored. It is valid until the next
  // Encode; before the first one the header still holds the reserved size.
  std::span<const uint8_t> Frame() const {
    return std::span<const uint8_t>(output_).first(bh::ImageSize(out_header_));
  }

  VideoCodec codec_{kFourCcXc02};
  std::vector<uint8_t> out_header_ = std::vector<uint8_t>(kOutputHeaderBytes);
  std::vector<uint8_t> output_ = std::vector<uint8_t>(kPixels * kMaxCompressedBytesPerPixel);
};

TEST_F(VideoCodecEncode, KeyFramesAreFlaggedWithMask0x10) {
  const auto picture = MovingPicture(kWidth, kHeight, 0);
  const auto header = I420Header(kWidth, kHeight);
  struct Step {
    bool force;
    uint32_t out_flags;
    int kind;
  };
  // The first frame is a key frame whatever was asked; later ones only when forced.
  const Step steps[] = {{false, 0x10, 0}, {false, 0, 1}, {true, 0x10, 0}, {false, 0, 1}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // Starts with stray bits set, so a predicted frame passes only if the encoder writes 0 instead
    // of leaving the flags alone.
    uint32_t out_flags = 0xFFFF;
    ASSERT_EQ(Encode(header, picture, steps[i].force, &out_flags), 0);
    EXPECT_EQ(out_flags, steps[i].out_flags);
    // FrameKind reads the second byte without checking the length.
    ASSERT_GT(Frame().size(), 2u);
    EXPECT_EQ(test::FrameKind(Frame()), steps[i].kind);
  }
}

// Every input format lands in the library's I420 buffer as the plain conversion says; the
// caller's frame is never changed.
TEST_F(VideoCodecEncode, InputFormatsAreConvertedIntoTheLibraryBuffer) {
  const auto i420 = MovingPicture(kWidth, kHeight, 3);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + kPixels;
  const uint8_t* v = u + kPixels / 4;

  std::vector<uint8_t> yv12(i420.size());
  std::copy(y, y + kPixels, yv12.begin());
  // YV12 stores V before U. With 76800 luma bytes the second plane starts at 76800 and the third
  // at 96000.
  std::copy(v, v + kPixels / 4, yv12.begin() + kPixels);
  std::copy(u, u + kPixels / 4, yv12.begin() + kPixels * 5 / 4);

  // Packed 4:2:2 where the second line of every pair has other chroma than the first, so
  // that the average shows; offsets of Y0, U, Y1, V per format.
  struct Packed {
    const char* name;
    uint32_t fourcc;
    int y0, u, y1, v;
  };
  const Packed packed_formats[] = {
      {"YUY2", bh::kYuy2, 0, 1, 2, 3}, {"YUYV", bh::kYuyv, 0, 1, 2, 3},
      {"V422", bh::kV422, 0, 1, 2, 3}, {"YVYU", bh::kYvyu, 0, 3, 2, 1},
      {"UYVY", bh::kUyvy, 1, 0, 3, 2},
  };
  for (const Packed& f : packed_formats) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> packed(kPixels * 2);
    std::vector<uint8_t> want(i420.size());
    for (int row = 0; row < kHeight; ++row) {
      for (int pair = 0; pair < kWidth / 2; ++pair) {
        // Two pixels share four bytes, one U and one V between them, so a pair starts at twice its
        // luma position.
        uint8_t* p = &packed[(static_cast<size_t>(row) * kWidth + 2 * pair) * 2];
        const size_t luma = static_cast<size_t>(row) * kWidth + 2 * pair;
        const size_t chroma = static_cast<size_t>(row / 2) * (kWidth / 2) + pair;
        p[f.y0] = y[luma];
        p[f.y1] = y[luma + 1];
        // Chroma of the generated picture lies between 98 and 158, so adding 7 or 3 on odd rows
        // cannot wrap.
        p[f.u] = static_cast<uint8_t>(u[chroma] + (row % 2) * 7);
        p[f.v] = static_cast<uint8_t>(v[chroma] + (row % 2) * 3);
        want[luma] = y[luma];
        want[luma + 1] = y[luma + 1];
        // The two rows are averaged and rounded down. A U of 100 is stored as 100 and 107, and 207
        // >> 1 gives 103; a conversion that took one row, or rounded up, would give 100, 107 or
        // 104.
        want[kPixels + chroma] = static_cast<uint8_t>((2 * u[chroma] + 7) >> 1);
        want[kPixels * 5 / 4 + chroma] = static_cast<uint8_t>((2 * v[chroma] + 3) >> 1);
      }
    }
    const auto before = packed;
    uint32_t out_flags = 0;
    ASSERT_EQ(Encode(Header(kWidth, kHeight, f.fourcc, 16), packed, false, &out_flags), 0);
    EXPECT_EQ(packed, before);
    // Looks at the library's input buffer after the encode, which checks the conversion exactly
    // and apart from any compression loss.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), codec_.context().input_frame));
  }

  struct Planar {
    const char* name;
    uint32_t fourcc;
    const std::vector<uint8_t>* input;
  };
  const Planar planar_formats[] = {
      {"I420", bh::kI420, &i420},
      {"IYUV", bh::kIyuv, &i420},
      {"YV12", bh::kYv12, &yv12},
  };
  for (const Planar& f : planar_formats) {
    SCOPED_TRACE(f.name);
    const auto before = *f.input;
    uint32_t out_flags = 0;
    ASSERT_EQ(Encode(Header(kWidth, kHeight, f.fourcc, 12), *f.input, false, &out_flags), 0);
    EXPECT_EQ(*f.input, before);
    // All three layouts must end up as the same I420 bytes; for YV12 that means the chroma planes
    // are swapped back on the way in.
    EXPECT_TRUE(std::equal(i420.begin(), i420.end(), codec_.context().input_frame));
  }
}

// A picture written into the library's own input and handed back as the input is compressed as
// it is; the input is the opened picture's size, and there is none before an encoder is open.
TEST_F(VideoCodecEncode, APictureAlreadyInTheLibraryInputIsCompressedInPlace) {
  EXPECT_TRUE(VideoCodec(kFourCcXc02).InputFrame().empty());
  const std::span<uint8_t> input = codec_.InputFrame();
  ASSERT_EQ(input.size(), kPixels * 3 / 2);
  // The span is the library's own memory and not a copy, so filling it saves the conversion step
  // its copy.
  EXPECT_EQ(input.data(), codec_.context().input_frame);
  const auto picture = MovingPicture(kWidth, kHeight, 5);
  std::copy(picture.begin(), picture.end(), input.begin());
  uint32_t out_flags = 0;
  // Forced to be a key frame, because the fresh decoder below has no earlier picture to predict
  // from.
  ASSERT_EQ(Encode(I420Header(kWidth, kHeight), input, true, &out_flags), 0);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), input.begin()));
  VideoCodec decoder(kFourCcXc02);
  ASSERT_EQ(
      decoder.DecoderOpen(Header(kWidth, kHeight, kFourCcXc02, 12), I420Header(kWidth, kHeight)),
      0);
  std::vector<uint8_t> decoded(picture.size());
  DecompressRecord record;
  record.input = Frame();
  record.output = decoded;
  ASSERT_EQ(decoder.Decode(record), 0);
  EXPECT_GE(Psnr(picture, decoded), 30.0);
}

// Full-range 128 maps to 16 + 128 * 219 / 255, about 126. Uniform grey gives the same result
// whatever the channel or row order, so this test covers the range and not the orientation.
TEST_F(VideoCodecEncode, BitmapInputIsConverted) {
  // Mid grey: limited-range luma about 126, neutral chroma.
  struct Case {
    const char* name;
    uint16_t bits;
  };
  for (const Case& c : {Case{"RGB24", 24}, Case{"RGB32", 32}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> grey(kPixels * (c.bits / 8), 128);
    uint32_t out_flags = 0;
    ASSERT_EQ(Encode(Header(kWidth, kHeight, bh::kRgb, c.bits), grey, false, &out_flags), 0);
    const uint8_t* frame = codec_.context().input_frame;
    EXPECT_NEAR(frame[0], 126, 2);
    // The first and last luma bytes, then the first U and the last V byte, show that the
    // conversion fills the whole buffer.
    EXPECT_NEAR(frame[kPixels - 1], 126, 2);
    EXPECT_NEAR(frame[kPixels], 128, 2);
    EXPECT_NEAR(frame[kPixels * 3 / 2 - 1], 128, 2);
  }
}

// Input that cannot be used answers kCodecNoContext, the same code as an encoder that was not
// opened, while too little room for the result answers kCodecCompressFailed. A caller cannot tell
// the first two apart by the code.
TEST_F(VideoCodecEncode, RefusesWhatDoesNotFit) {
  const auto picture = MovingPicture(kWidth, kHeight, 0);
  const auto header = I420Header(kWidth, kHeight);
  uint32_t out_flags = 0;
  EXPECT_EQ(
      Encode(Header(kWidth, kHeight, FourCc('M', 'J', 'P', 'G'), 16), picture, false, &out_flags),
      kCodecNoContext);
  EXPECT_EQ(Encode(Header(kWidth, kHeight, bh::kRgb, 16), picture, false, &out_flags),
            kCodecNoContext);
  // A short input frame is not read past its end.
  const std::vector<uint8_t> short_input(picture.begin(), picture.end() - 1);
  EXPECT_EQ(Encode(header, short_input, false, &out_flags), kCodecNoContext);
  // The library's buffer is sized for the opened picture only.
  const auto larger = MovingPicture(640, 480, 0);
  EXPECT_EQ(Encode(I420Header(640, 480), larger, false, &out_flags), kCodecNoContext);
  // No room for the compressed frame.
  CompressRecord record;
  record.output_header = out_header_;
  record.output = std::span<uint8_t>(output_).first(10);
  record.input_header = header;
  record.input = picture;
  EXPECT_EQ(codec_.Encode(record), kCodecCompressFailed);

  VideoCodec unopened(kFourCcXc02);
  // The record now has its full output again and would be accepted by codec_, so the refusal comes
  // from the missing context alone.
  record.output = output_;
  EXPECT_EQ(unopened.Encode(record), kCodecNoContext);
}

// The rate block is 16 bytes long and byte 12 guards the rest. An empty span asks for the size,
// and reading needs an open encoder and the full length.
TEST(VideoCodecRate, BlockIsCheckedAndApplied) {
  VideoCodec codec(kFourCcXc02);
  std::array<uint8_t, 16> block{};
  EXPECT_EQ(codec.GetRateBlock({}), 16);
  EXPECT_EQ(codec.GetRateBlock(block), -1);  // no context yet

  std::vector<uint8_t> out(kOutputHeaderBytes);
  ASSERT_EQ(codec.EncoderOpen(I420Header(kWidth, kHeight), out, kNeverKey), 0);
  EXPECT_EQ(codec.GetRateBlock(std::span<uint8_t>(block).first(15)), -1);
  ASSERT_EQ(codec.GetRateBlock(block), 0);
  block[0] = 44;  // check byte now wrong
  EXPECT_NE(codec.SetRateBlock(block), 0);
  uint8_t check = XC_RATE_CHECK_CONSTANT;
  for (size_t i = 0; i < block.size(); ++i) {
    // The check byte is the constant XORed with the other 15 bytes. Byte 12 must be skipped, or
    // its old value would be mixed into the new one.
    if (i != 12) check ^= block[i];
  }
  block[12] = check;
  EXPECT_EQ(codec.SetRateBlock(block), 0);
  // A fresh array, so the 44 must come back from the codec and not from the block that was sent.
  std::array<uint8_t, 16> read{};
  ASSERT_EQ(codec.GetRateBlock(read), 0);
  EXPECT_EQ(read[0], 44);
}

// A decoder of kWidth x kHeight I420 and a run of frames with a key frame at kKeyIndex.
class VideoCodecDecode : public testing::Test {
 protected:
  static constexpr int kFrames = 12;
  // Leaves predicted frames 3 to 7 to be refused after damage at frame 2, and frame 9 to show that
  // prediction works again after the key.
  static constexpr int kKeyIndex = 8;

  void SetUp() override {
    VideoCodec encoder(kFourCcXc02);
    std::vector<uint8_t> out_header(kOutputHeaderBytes);
    std::vector<uint8_t> output(kPixels * kMaxCompressedBytesPerPixel);
    ASSERT_EQ(encoder.GetOutputFormat(I420Header(kWidth, kHeight), out_header), 0);
    ASSERT_EQ(encoder.EncoderOpen(I420Header(kWidth, kHeight), out_header, kNeverKey), 0);
    const auto header = I420Header(kWidth, kHeight);
    for (int i = 0; i < kFrames; ++i) {
      sources_.push_back(MovingPicture(kWidth, kHeight, i));
      CompressRecord record;
      // Frame 0 needs no request, since the encoder starts with a key frame by itself.
      record.flags = i == kKeyIndex ? kCompressKeyFrame : 0;
      record.output_header = out_header;
      record.output = output;
      record.input_header = header;
      record.input = sources_.back();
      ASSERT_EQ(encoder.Encode(record), 0);
      // Copied out, because output is reused for the next frame; the header gives the length of
      // this one.
      frames_.emplace_back(output.begin(), output.begin() + bh::ImageSize(out_header));
    }
    ASSERT_EQ(
        codec_.DecoderOpen(Header(kWidth, kHeight, kFourCcXc02, 12), I420Header(kWidth, kHeight)),
        0);
  }

  // The record carries the inverse of key: the flag is set for predicted frames. The decoder goes
  // by this flag, so tests can state it wrongly on purpose.
  int Decode(std::span<const uint8_t> frame, bool key) {
    DecompressRecord record;
    record.flags = key ? 0 : kDecompressNotKeyFrame;
    record.input = frame;
    record.output = picture_;
    return codec_.Decode(record);
  }

  VideoCodec codec_{kFourCcXc02};
  std::vector<std::vector<uint8_t>> sources_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(kPixels * 3 / 2);
};

TEST_F(VideoCodecDecode, DecodesTheRunToTheNegotiatedSize) {
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    // The key flag comes from the frame's own kind bits, which are 0 for frames 0 and 8. Frames
    // must go in order, as each predicted one builds on the picture before it.
    ASSERT_EQ(Decode(frames_[i], test::FrameKind(frames_[i]) == 0), 0);
    EXPECT_GE(Psnr(sources_[i], picture_), 30.0);
  }
}

TEST_F(VideoCodecDecode, PredictedFramesAfterDamageAnswer3UntilTheNextKey) {
  ASSERT_EQ(Decode(frames_[0], true), 0);
  ASSERT_EQ(Decode(frames_[1], false), 0);
  std::vector<uint8_t> damaged = frames_[2];
  // Cut to a third and overwritten from the third byte on. The first two bytes stay, so the frame
  // still announces itself as predicted and the damage is met in its body.
  damaged.resize(damaged.size() / 3);
  std::fill(damaged.begin() + 2, damaged.end(), 0xA5);
  EXPECT_EQ(Decode(damaged, false), kCodecNeedKeyFrame);
  EXPECT_TRUE(codec_.needs_key());

  const std::vector<uint8_t> marker(picture_.size(), 0x5A);
  for (int i = 3; i < kKeyIndex; ++i) {
    SCOPED_TRACE(i);
    // Refilled before each call; an unchanged buffer then shows that the refused frame wrote no
    // part of the output.
    picture_ = marker;
    EXPECT_EQ(Decode(frames_[i], false), kCodecNeedKeyFrame);
    // Refused before the library: it is not restarted, and nothing is written.
    EXPECT_EQ(codec_.context().initialised, 0);
    EXPECT_EQ(picture_, marker);
  }
  // Even a frame the library could decode is refused while it is flagged as predicted.
  picture_ = marker;
  EXPECT_EQ(Decode(frames_[kKeyIndex], false), kCodecNeedKeyFrame);
  EXPECT_EQ(picture_, marker);
  // The same bytes are accepted once they are flagged as a key frame, which clears needs_key() and
  // starts the decoder again.
  ASSERT_EQ(Decode(frames_[kKeyIndex], true), 0);
  EXPECT_FALSE(codec_.needs_key());
  EXPECT_GE(Psnr(sources_[kKeyIndex], picture_), 30.0);
  // Prediction resumes from the key frame just decoded, and frames 3 to 7 are not needed for it.
  ASSERT_EQ(Decode(frames_[kKeyIndex + 1], false), 0);
  EXPECT_GE(Psnr(sources_[kKeyIndex + 1], picture_), 30.0);
}

// A valid key frame of 176x144 given to a 320x240 decoder is treated like damage: the answer is
// kCodecNeedKeyFrame, and the next key frame of the right size recovers the stream.
TEST_F(VideoCodecDecode, AFrameOfAnotherSizeIsRefused) {
  VideoCodec encoder(kFourCcXc02);
  std::vector<uint8_t> out_header(kOutputHeaderBytes);
  std::vector<uint8_t> output(176 * 144 * kMaxCompressedBytesPerPixel);
  ASSERT_EQ(encoder.GetOutputFormat(I420Header(176, 144), out_header), 0);
  ASSERT_EQ(encoder.EncoderOpen(I420Header(176, 144), out_header, kNeverKey), 0);
  const auto small = MovingPicture(176, 144, 0);
  const auto header = I420Header(176, 144);
  CompressRecord record;
  record.output_header = out_header;
  record.output = output;
  record.input_header = header;
  record.input = small;
  ASSERT_EQ(encoder.Encode(record), 0);
  // Trims the buffer to the compressed length, so that the size of the picture is the one thing
  // wrong with this frame.
  output.resize(bh::ImageSize(out_header));

  EXPECT_EQ(Decode(output, true), kCodecNeedKeyFrame);
  EXPECT_TRUE(codec_.needs_key());
  EXPECT_EQ(Decode(frames_[0], true), 0);
}

// A record that does not fit answers kCodecNoContext and leaves needs_key() false, unlike a
// damaged frame, so the caller can correct the record and go on without waiting for a key frame.
TEST_F(VideoCodecDecode, RecordsThatDoNotFitAreRefused) {
  DecompressRecord record;
  record.input = frames_[0];
  record.output = std::span<uint8_t>(picture_).first(picture_.size() - 1);
  EXPECT_EQ(codec_.Decode(record), kCodecNoContext);

  // One byte above the largest compressed size allowed for a 320x240 picture.
  const std::vector<uint8_t> too_long(kPixels * kMaxCompressedBytesPerPixel + 1);
  EXPECT_EQ(Decode(too_long, true), kCodecNoContext);
  // Neither reached the library: the stream still decodes from its start.
  EXPECT_FALSE(codec_.needs_key());
  EXPECT_EQ(Decode(frames_[0], true), 0);

  VideoCodec unopened(kFourCcXc02);
  // Gives the record a full-sized output again, so the decoder that was not opened is the
  // remaining reason for the refusal.
  record.output = picture_;
  EXPECT_EQ(unopened.Decode(record), kCodecNoContext);
}

}  // namespace
}  // namespace morvelta
