/*
 * Checks how a picture format becomes a 40-byte bitmap header, and how four-character capture
 * codes become format ids. Table-driven cases go through ToBitmapHeader and compare its fields,
 * then other tests look at the serialised bytes and at the refusal of bad ids, sizes and buffers.
 * SCOPED_TRACE names the failing row, since many rows share the same expectations.
 */
#include "engine/media/video/format/video_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace morvelta {
namespace {

struct IdCase {
  int32_t id;
  uint16_t bits;
  uint32_t compression;
};

// Covers ids 1 to 20 without a gap. 0xFFFFFFFF is an exact expected value here, not a wildcard.
// Codes are stored with their first character in the lowest byte, so 0x30323449 reads 'I', '4',
// '2', '0' in memory.
constexpr IdCase kIdCases[] = {
    {1, 16, 0xFFFFFFFF},  {2, 12, 0x56555949},  {3, 12, 0x30323449},  {4, 9, 0x39555659},
    {5, 16, 0xFFFFFFFF},  {6, 16, 0xFFFFFFFF},  {7, 16, 0x32595559},  {8, 16, 0xFFFFFFFF},
    {9, 16, 0x59565955},  {10, 16, 0xFFFFFFFF}, {11, 12, 0x32315659}, {12, 16, 0xFFFFFFFF},
    {13, 9, 0x39304649},  {14, 16, 0xFFFFFFFF}, {15, 24, 0},          {16, 32, 0},
    {17, 16, 0xFFFFFFFF}, {18, 16, 0xFFFFFFFF}, {19, 16, 0xFFFFFFFF}, {20, 16, 0xFFFFFFFF},
};

TEST(VideoFormatTable, EveryIdGivesItsBitCountCompressionAndImageSize) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE(c.id);
    // The constructor takes height before width, so 48, 64 means 64 wide and 48 high. Unequal
    // sides make a swap show up in the checks below.
    const VideoFormat format(nullptr, static_cast<VideoFormatId>(c.id), 48, 64);
    BitmapHeader header;
    // An ASSERT leaves the whole test, so the fields below are not compared after a refused
    // conversion.
    ASSERT_TRUE(format.ToBitmapHeader(&header));
    EXPECT_EQ(header.size, 40u);
    EXPECT_EQ(header.width, 64);
    EXPECT_EQ(header.height, 48);
    EXPECT_EQ(header.planes, 1);
    EXPECT_EQ(header.bit_count, c.bits);
    EXPECT_EQ(header.compression, c.compression);
    // Bits per pixel times pixels, in bytes: 12 bits give 12 * 64 * 48 / 8 = 4608. The
    // multiplication comes before the division so that 9-bit formats stay exact, at 3456.
    EXPECT_EQ(header.size_image, static_cast<uint32_t>(c.bits) * 64 * 48 / 8);
    EXPECT_EQ(header.x_pels_per_meter, 0);
    EXPECT_EQ(header.y_pels_per_meter, 0);
    EXPECT_EQ(header.colors_used, 0u);
    EXPECT_EQ(header.colors_important, 0u);
  }
}

TEST(VideoFormatTable, UnknownIdsAndBadSizesAreRefused) {
  BitmapHeader header;
  // 0 and 21 sit just outside the known ids on either side. The size used with them is a plausible
  // one, so the id alone is the reason for refusal.
  for (int32_t id : {-1, 0, 21, 1000}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(
        VideoFormat(nullptr, static_cast<VideoFormatId>(id), 240, 320).ToBitmapHeader(&header));
  }
  EXPECT_FALSE(VideoFormat(nullptr, VideoFormatId::kI420, -2, 320).ToBitmapHeader(&header));
  // 32 bits x 65536 x 65536 / 8 does not fit the 32-bit image size.
  EXPECT_FALSE(VideoFormat(nullptr, VideoFormatId::kRgb32, 65536, 65536).ToBitmapHeader(&header));
}

// Width stands before height here, the reverse of the VideoFormat constructor, so the test swaps
// them when it builds the format.
struct HeaderCase {
  const char* name;
  VideoFormatId id;
  int32_t width, height;
  uint16_t bits;
  uint32_t compression;
  uint32_t image_bytes;
};

TEST(VideoFormatHeader, KnownPictures) {
  // Image sizes are written out instead of computed, which checks the size formula independently:
  // 320 * 240 * 12 / 8 = 115200.
  const HeaderCase cases[] = {
      {"I420 320x240", VideoFormatId::kI420, 320, 240, 12, 0x30323449, 115200},
      {"RGB32 160x120", VideoFormatId::kRgb32, 160, 120, 32, 0, 76800},
      {"MJPG 320x240", VideoFormatId::kMjpg, 320, 240, 16, 0xFFFFFFFF, 153600},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHeader header;
    ASSERT_TRUE(VideoFormat(nullptr, c.id, c.height, c.width).ToBitmapHeader(&header));
    EXPECT_EQ(header.bit_count, c.bits);
    EXPECT_EQ(header.compression, c.compression);
    EXPECT_EQ(header.size_image, c.image_bytes);
  }
}

TEST(VideoFormatHeader, BytesAreLittleEndianInFieldOrder) {
  BitmapHeader header;
  ASSERT_TRUE(VideoFormat(nullptr, VideoFormatId::kI420, 240, 320).ToBitmapHeader(&header));
  // Multi-byte fields start with their lowest byte: 320 is 0x140, stored as 0x40, 0x01, and 115200
  // is 0x1C200, stored as 0x00, 0xC2, 0x01, 0. The last sixteen zeros are the two resolution
  // fields and the two colour counts.
  const std::array<uint8_t, 40> expected = {40,   0,    0,    0,    // size
                                            0x40, 0x01, 0,    0,    // width 320
                                            0xF0, 0,    0,    0,    // height 240
                                            1,    0,                // planes
                                            12,   0,                // bit count
                                            'I',  '4',  '2',  '0',  // compression
                                            0x00, 0xC2, 0x01, 0,    // image size 115200
                                            0,    0,    0,    0,   0, 0, 0, 0,
                                            0,    0,    0,    0,   0, 0, 0, 0};
  EXPECT_EQ(header.Bytes(), expected);
}

TEST(VideoFormatHeader, WriteRefusesAShortBufferAndLeavesItAlone) {
  BitmapHeader header;
  ASSERT_TRUE(VideoFormat(nullptr, VideoFormatId::kRgb24, 2, 2).ToBitmapHeader(&header));
  // One byte longer than the header, so the last byte shows whether a successful write runs past
  // 40.
  std::array<uint8_t, 41> buffer;
  buffer.fill(0x55);
  EXPECT_FALSE(header.Write(std::span<uint8_t>(buffer.data(), 39)));
  // Looks at the whole buffer, so a write that stops halfway before refusing is caught as well.
  for (uint8_t b : buffer) EXPECT_EQ(b, 0x55);
  EXPECT_TRUE(header.Write(std::span<uint8_t>(buffer.data(), 40)));
  EXPECT_EQ(buffer[40], 0x55);
}

struct FourCcCase {
  const char* code;
  bool invert_uv;
  VideoFormatId id;
};

TEST(VideoFormatFourCc, CaptureCodesMapToIds) {
  // YV12 appears twice because invert_uv decides its id: kI420 without it, kYv12 with it. Several
  // codes may share one id, as I420 and YU12 do, and codes with no format give kInvalid.
  const FourCcCase cases[] = {
      {"CLPL", false, VideoFormatId::kClpl},    {"IYUV", false, VideoFormatId::kIyuv},
      {"I420", false, VideoFormatId::kI420},    {"YU12", false, VideoFormatId::kI420},
      {"YVU9", false, VideoFormatId::kYvu9},    {"Y411", false, VideoFormatId::kY411},
      {"Y41P", false, VideoFormatId::kY41p},    {"YUY2", false, VideoFormatId::kYuy2},
      {"YUYV", false, VideoFormatId::kYuy2},    {"YVYU", false, VideoFormatId::kYvyu},
      {"UYVY", false, VideoFormatId::kUyvy},    {"Y211", false, VideoFormatId::kY211},
      {"YV12", false, VideoFormatId::kI420},    {"YV12", true, VideoFormatId::kYv12},
      {"CLJR", false, VideoFormatId::kCljr},    {"IF09", false, VideoFormatId::kIf09},
      {"CPLA", false, VideoFormatId::kCpla},    {"BGR3", false, VideoFormatId::kRgb24},
      {"BGR4", false, VideoFormatId::kRgb32},   {"XR24", false, VideoFormatId::kRgb32},
      {"MJPG", false, VideoFormatId::kMjpg},    {"dvsd", false, VideoFormatId::kDvsd},
      {"dvhd", false, VideoFormatId::kDvhd},    {"dvsl", false, VideoFormatId::kDvsl},
      {"H264", false, VideoFormatId::kInvalid}, {"RGB3", true, VideoFormatId::kInvalid},
  };
  for (const FourCcCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(
        VideoFormatIdFromFourCc(FourCc(c.code[0], c.code[1], c.code[2], c.code[3]), c.invert_uv),
        c.id);
  }
}

}  // namespace
}  // namespace morvelta
