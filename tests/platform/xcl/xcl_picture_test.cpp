// The decoder's output pixel codes: plane order, bitmap orientation and row strides, checked
// against the I420 picture of the same frame.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/xcl/xcl.h"
#include "tests/platform/xcl/synthetic_video.h"
#include "tests/platform/xcl/test_codec.h"

namespace kx::xcl::test {
namespace {

// Encodes one key frame, decodes it to I420 and uses that picture as the reference for the other
// output layouts. Planar layouts are compared with it plane by plane, packed ones with libyuv's
// conversion of it. Comparisons are exact because the same frame always decodes to the same
// picture, so only the output step can differ. Canary bytes in the padding and behind the buffer
// show writes outside the rows.
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kLuma = kWidth * kHeight;
constexpr int kChroma = kLuma / 4;
constexpr std::uint8_t kCanary = 0x55;

class XclPicture : public testing::Test {
 protected:
  void SetUp() override {
    SyntheticVideo video(kWidth, kHeight, 21);
    TestCodec encoder;
    encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
    ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
    ASSERT_EQ(encoder.Compress(video.Frame(0), true, key_), XC_OK);
    // Needs key_ filled first, since Decode reads it. The size is 25344 luma bytes plus two chroma
    // planes of 6336, 38016 in all.
    i420_ = Decode(XC_PIXEL_I420, 0, kLuma * 3 / 2);
  }

  // Decodes the key frame in `code` into a buffer of `bytes` plus a canary tail.
  std::vector<std::uint8_t> Decode(int code, int stride, std::size_t bytes) {
    // A new decoder for each call keeps state from leaking between layouts; a key frame needs no
    // earlier frame.
    TestCodec decoder;
    decoder.SetUpDecoder(kWidth, kHeight, code);
    decoder.ctx.out_stride = stride;
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_EQ(XCcodecInit(&decoder.ctx), XC_OK);
    std::vector<std::uint8_t> out(bytes + 16, kCanary);
    EXPECT_EQ(decoder.Decompress(key_, out.data()), XC_OK);
    for (std::size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], kCanary);
    // Drops the checked tail, so callers see just the bytes they asked for.
    out.resize(bytes);
    return out;
  }

  const std::uint8_t* Y() const { return i420_.data(); }
  const std::uint8_t* U() const { return i420_.data() + kLuma; }
  // V follows U, at offset 25344 + 6336 = 31680.
  const std::uint8_t* V() const { return i420_.data() + kLuma + kChroma; }

  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> i420_;
};

TEST_F(XclPicture, PlanarCodesPlaceThePlanes) {
  const auto yv12 = Decode(XC_PIXEL_YV12, 0, kLuma * 3 / 2);
  EXPECT_EQ(0, std::memcmp(yv12.data(), Y(), kLuma));
  EXPECT_EQ(0, std::memcmp(yv12.data() + kLuma, V(), kChroma));
  EXPECT_EQ(0, std::memcmp(yv12.data() + kLuma + kChroma, U(), kChroma));

  // Chroma planes given apart from the luma plane.
  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);
  std::vector<std::uint8_t> y(kLuma), u(kChroma), v(kChroma);
  // The luma buffer has no room for chroma, so planes written behind it instead of through these
  // pointers would overrun it.
  decoder.ctx.out_u = u.data();
  decoder.ctx.out_v = v.data();
  ASSERT_EQ(decoder.Decompress(key_, y.data()), XC_OK);
  EXPECT_EQ(0, std::memcmp(y.data(), Y(), kLuma));
  EXPECT_EQ(0, std::memcmp(u.data(), U(), kChroma));
  EXPECT_EQ(0, std::memcmp(v.data(), V(), kChroma));
}

TEST_F(XclPicture, PackedCodesFollowTheStride) {
  using Convert = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                          int, int, int);
  struct Case {
    const char* name;
    int code;
    int bytes_per_pixel;
    Convert convert;  // top-down reference
    bool bottom_up;
  };
  // libyuv's ARGB and RGB24 hold blue first in memory, the byte order of Windows bitmaps, so only
  // the row order differs from the reference.
  const Case cases[] = {
      {"RGB32", XC_PIXEL_RGB32, 4, libyuv::I420ToARGB, true},
      {"RGB24", XC_PIXEL_RGB24, 3, libyuv::I420ToRGB24, true},
      {"YUY2", XC_PIXEL_YUY2, 2, libyuv::I420ToYUY2, false},
      {"UYVY", XC_PIXEL_UYVY, 2, libyuv::I420ToUYVY, false},
  };
  for (const Case& c : cases) {
    const int row = c.bytes_per_pixel * kWidth;
    // The reference rows are packed without padding, so they are indexed by row, the decoded ones
    // by stride.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(row) * kHeight);
    ASSERT_EQ(0, c.convert(Y(), kWidth, U(), kWidth / 2, V(), kWidth / 2, expected.data(), row,
                           kWidth, kHeight));
    for (const int padding : {0, 12}) {
      SCOPED_TRACE(testing::Message() << c.name << " padding " << padding);
      const int stride = row + padding;
      // The last row needs no padding after it.
      const auto out = Decode(c.code, padding == 0 ? 0 : stride,
                              static_cast<std::size_t>(stride) * (kHeight - 1) + row);
      for (int r = 0; r < kHeight; ++r) {
        // For a bottom-up layout, memory row 0 must equal picture row 143.
        const int source_row = c.bottom_up ? kHeight - 1 - r : r;
        ASSERT_EQ(0, std::memcmp(out.data() + r * stride, expected.data() + source_row * row, row))
            << "row " << r;
        // The buffer ends with the last row's pixels; Decode has already checked the bytes behind
        // them.
        if (r + 1 < kHeight) {
          for (int p = row; p < stride; ++p) ASSERT_EQ(out[r * stride + p], kCanary);
        }
      }
    }
  }
}

TEST_F(XclPicture, AStrideShorterThanARowIsRefused) {
  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_RGB32);
  // 700 bytes, one pixel short of the 704-byte row. Init still succeeds, so the refusal comes from
  // decompressing.
  decoder.ctx.out_stride = 4 * kWidth - 4;
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);
  std::vector<std::uint8_t> out(4 * kLuma, kCanary);
  EXPECT_NE(decoder.Decompress(key_, out.data()), XC_OK);
  EXPECT_EQ(decoder.ctx.error_flag, 1);
  // With the stride valid again, the null output is the only thing left to refuse.
  decoder.ctx.out_stride = 4 * kWidth;
  EXPECT_EQ(decoder.Decompress(key_, nullptr), XC_ERR_ARGUMENT);
}

}  // namespace
}  // namespace kx::xcl::test
