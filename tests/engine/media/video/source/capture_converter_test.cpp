// The capture converter: which headers it takes, each input format's routine, the centre cut.
#include "engine/media/video/source/capture_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "engine/media/video/source/bitmap_header_reader.h"

namespace morvelta {
namespace {

constexpr uint32_t kI420 = FourCc('I', '4', '2', '0');
constexpr uint32_t kIyuv = FourCc('I', 'Y', 'U', 'V');
constexpr uint32_t kYv12 = FourCc('Y', 'V', '1', '2');
constexpr uint32_t kYuy2 = FourCc('Y', 'U', 'Y', '2');
constexpr uint32_t kUyvy = FourCc('U', 'Y', 'V', 'Y');

// Fills only the fields listed here and leaves the rest at their defaults. A negative height means
// a top-down picture.
BitmapHeader Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
  BitmapHeader header;
  header.size = 40;
  header.width = w;
  header.height = h;
  header.planes = 1;
  header.bit_count = bits;
  header.compression = compression;
  return header;
}

// Repeatable bytes, so a test can compute the expected result from the same input. i * 7 alone
// would repeat every 256 bytes; adding i / 13 shifts each round, so byte 0 is 0 but byte 256 is
// 19, and a routine reading from a wrong offset is likely to show.
std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return data;
}

TEST(CaptureConverter, RefusesHeadersItCannotRead) {
  struct Case {
    const char* name;
    BitmapHeader header;
  };
  // Most rows break a single rule. 1028 is a multiple of 4 and fails by size, while 322 is within
  // the size limit and fails as no multiple of 4. The bit count must also suit the format: 12 for
  // I420, 16 for YUY2.
  const Case cases[] = {
      {"width 2", Header(2, 240, 24, kRgbCompression)},
      {"width 1028", Header(1028, 240, 24, kRgbCompression)},
      {"width 322", Header(322, 240, 24, kRgbCompression)},
      {"top-down height", Header(320, -240, 24, kRgbCompression)},
      {"height 0", Header(320, 0, 12, kI420)},
      {"RGB with 16 bits", Header(320, 240, 16, kRgbCompression)},
      {"I420 with 16 bits", Header(320, 240, 16, kI420)},
      {"YUY2 with 12 bits", Header(320, 240, 12, kYuy2)},
      {"MJPG", Header(320, 240, 16, FourCc('M', 'J', 'P', 'G'))},
      {"YVYU", Header(320, 240, 16, FourCc('Y', 'V', 'Y', 'U'))},
  };
  // Large enough for 32 bits per pixel at 320 x 240, so a refused Convert is not a matter of a
  // short frame.
  const std::vector<uint8_t> frame = Pattern(320 * 240 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConverter converter;
    ASSERT_TRUE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 240, 320), 5));
    // A good header goes in first, so the checks below show that a refused one also removes the
    // input that was already set. The old format is not kept as a fallback.
    ASSERT_TRUE(converter.SetInput(Header(320, 240, 12, kI420)));
    EXPECT_FALSE(converter.SetInput(c.header));
    EXPECT_FALSE(converter.input_set());
    EXPECT_EQ(converter.InputFrameBytes(), 0u);
    EXPECT_FALSE(converter.Convert(frame.data()));
    EXPECT_TRUE(converter.GetOutput().empty());
  }
}

TEST(CaptureConverter, ConvertsEachInputWithItsRoutine) {
  constexpr int w = 32, h = 16;
  // The reference uses the plain forms, so whatever forms the converter works with must give
  // identical bytes.
  const VideoConverter reference(VideoConverter::Forms::kPlain);
  using Routine =
      bool (VideoConverter::*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int) const;
  struct Case {
    const char* name;
    BitmapHeader header;
    Routine routine;  // null: the frame itself
    int stride;
  };
  // The stride is the byte length of one source row: 96 for RGB24, 128 for RGB32 and 64 for the
  // packed 16-bit formats at width 32. For the planar formats it is the luma row, 32.
  const Case cases[] = {
      {"RGB24", Header(w, h, 24, kRgbCompression), &VideoConverter::Rgb24ToI420, 3 * w},
      {"RGB32", Header(w, h, 32, kRgbCompression), &VideoConverter::Rgb32ToI420, 4 * w},
      {"I420", Header(w, h, 12, kI420), nullptr, w},
      {"IYUV", Header(w, h, 12, kIyuv), nullptr, w},
      {"YV12", Header(w, h, 12, kYv12), &VideoConverter::Yv12ToI420, w},
      {"YUY2", Header(w, h, 16, kYuy2), &VideoConverter::Yuy2ToI420, 2 * w},
      {"UYVY", Header(w, h, 16, kUyvy), &VideoConverter::UyvyToI420, 2 * w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConverter converter;
    ASSERT_TRUE(converter.SetInput(c.header));
    // 4096 bytes exceed the largest frame here, 32 * 16 * 4 = 2048, so only the unset output can
    // cause the refusal.
    EXPECT_FALSE(converter.Convert(Pattern(4096).data()));  // no output yet
    ASSERT_TRUE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, h, w), 5));
    const std::vector<uint8_t> frame = Pattern(converter.InputFrameBytes());
    // The frame length follows from size and bit count: RGB24 needs 32 * 16 * 24 / 8 = 1536 bytes,
    // I420 needs 768.
    EXPECT_EQ(frame.size(), static_cast<size_t>(w) * h * c.header.bit_count / 8);
    ASSERT_TRUE(converter.Convert(frame.data()));
    const std::span<const uint8_t> out = converter.GetOutput();
    ASSERT_EQ(out.size(), static_cast<size_t>(w * h * 3 / 2));
    if (c.routine == nullptr) {
      // When format and size already match, the output is a view of the caller's frame, so that
      // frame must outlive every use of the output.
      EXPECT_EQ(out.data(), frame.data());  // no copy
      continue;
    }
    std::vector<uint8_t> expected(out.size());
    // The I420 planes start at 0, 512 and 640 of 768 bytes. These routines take the height before
    // the width.
    ASSERT_TRUE((reference.*c.routine)(frame.data(), expected.data(), expected.data() + w * h,
                                       expected.data() + w * h * 5 / 4, c.stride, h, w));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
  }
}

TEST(CaptureConverter, CutsTheCentreAndRefusesWhatItCannotCut) {
  CaptureConverter converter;
  ASSERT_TRUE(converter.SetInput(Header(320, 240, 12, kI420)));
  const std::vector<uint8_t> frame = Pattern(320 * 240 * 3 / 2);
  ASSERT_TRUE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 120, 160), 5));
  ASSERT_TRUE(converter.Convert(frame.data()));
  std::vector<uint8_t> expected(160 * 120 * 3 / 2);
  // CropCopy gets the same last argument, 5, as SetOutput did, since the two results must match
  // byte for byte.
  ASSERT_TRUE(VideoConverter::CropCopy(frame.data(), expected.data(), 320, 240, 160, 120, 5));
  const std::span<const uint8_t> out = converter.GetOutput();
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin(), expected.end()));

  // An output larger than the input is accepted here and refused only by Convert, where the two
  // sizes meet. The failed Convert also empties the output of the earlier success.
  ASSERT_TRUE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 480, 640), 5));
  EXPECT_FALSE(converter.Convert(frame.data()));
  EXPECT_TRUE(converter.GetOutput().empty());
  // 162 would fit inside 320 but is not a multiple of 4; this too comes out only at Convert.
  ASSERT_TRUE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 120, 162), 5));
  EXPECT_FALSE(converter.Convert(frame.data()));
  // A format other than I420 is refused at once, and the output set before it is lost.
  EXPECT_FALSE(converter.SetOutput(VideoFormat(nullptr, VideoFormatId::kYuy2, 120, 160), 5));
  EXPECT_FALSE(converter.output_set());
}

TEST(BitmapHeaderReader, ReadsTheFortyBytes) {
  // The values are ones the converter would refuse, such as a negative width: the reader only
  // decodes the fields and leaves judging them to its caller.
  const BitmapHeader written = Header(-320, -240, 24, kYuy2);
  BitmapHeader read;
  const auto bytes = written.Bytes();
  ASSERT_TRUE(ReadBitmapHeader(bytes, &read));
  EXPECT_EQ(read.Bytes(), bytes);
  EXPECT_EQ(read.height, -240);
  // One byte short of the fixed header size is refused.
  EXPECT_FALSE(ReadBitmapHeader(std::span(bytes).first(39), &read));
}

}  // namespace
}  // namespace morvelta
