/*
 * Draws two 16-bit values into a luma plane as dark and bright blocks, and recovers them by
 * averaging pixels. Writer and reader take the position from the same helpers, so a change to the
 * geometry affects both. Nothing is kept between calls.
 */
#include "platform/video/block_code.h"

#include <cstddef>

namespace kx {
namespace {

// A block reads as a bit when the mean of its inner 4x4 pixels is clearly one side.
constexpr int kInnerOffset = 2;
// With the offset of 2, a 2-pixel border stays out of the mean, where scaling blends neighbouring
// blocks.
constexpr int kInnerPixels = 4;
constexpr int kDarkBelow = 80;
constexpr int kBrightAbove = 170;

// Must pass before Left and Top are used, or they could go negative.
bool Fits(int width, int height, int stride) {
  return width >= kBlockCodeWidth && height >= kBlockCodeHeight && stride >= width;
}

// A width of 1280 gives (1280 - 128) / 2 = 576; odd differences round down.
int Left(int width) { return (width - kBlockCodeWidth) / 2; }
int Top(int height) { return (height - kBlockCodeHeight) / 2; }

uint16_t RowBits(const BlockCode& code, int row) { return row == 0 ? code.counter : code.time_ms; }

}  // namespace

bool WriteBlockCode(uint8_t* luma, int width, int height, int stride, BlockCode code) {
  if (luma == nullptr || !Fits(width, height, stride)) return false;
  const int left = Left(width), top = Top(height);
  for (int row = 0; row < kBlockCodeRows; ++row) {
    const uint16_t bits = RowBits(code, row);
    for (int column = 0; column < kBlockCodeColumns; ++column) {
      // Column 0 takes bit 15, column 15 takes bit 0.
      const bool one = (bits >> (kBlockCodeColumns - 1 - column)) & 1;
      const uint8_t value = one ? kBlockCodeBright : kBlockCodeDark;
      for (int y = 0; y < kBlockCodePixels; ++y) {
        // Widened before the multiplication so that the row offset is not computed in int.
        uint8_t* line = luma + static_cast<ptrdiff_t>(top + row * kBlockCodePixels + y) * stride +
                        left + column * kBlockCodePixels;
        for (int x = 0; x < kBlockCodePixels; ++x) line[x] = value;
      }
    }
  }
  return true;
}

bool ReadBlockCode(const uint8_t* luma, int width, int height, int stride, BlockCode* code) {
  if (luma == nullptr || code == nullptr || !Fits(width, height, stride)) return false;
  const int left = Left(width), top = Top(height);
  uint16_t rows[kBlockCodeRows] = {};
  for (int row = 0; row < kBlockCodeRows; ++row) {
    for (int column = 0; column < kBlockCodeColumns; ++column) {
      int sum = 0;
      for (int y = 0; y < kInnerPixels; ++y) {
        const uint8_t* line =
            luma +
            static_cast<ptrdiff_t>(top + row * kBlockCodePixels + kInnerOffset + y) * stride +
            left + column * kBlockCodePixels + kInnerOffset;
        for (int x = 0; x < kInnerPixels; ++x) sum += line[x];
      }
      const int mean = sum / (kInnerPixels * kInnerPixels);
      // A mean of 80 reads as 0 and 170 as 1; one block at 81 to 169 fails the whole read.
      if (mean > kDarkBelow && mean < kBrightAbove) return false;
      rows[row] = static_cast<uint16_t>(rows[row] << 1 | (mean >= kBrightAbove ? 1 : 0));
    }
  }
  // Assigned only after all 32 blocks pass, so a failed read leaves the caller's value untouched.
  code->counter = rows[0];
  code->time_ms = rows[1];
  return true;
}

}  // namespace kx
