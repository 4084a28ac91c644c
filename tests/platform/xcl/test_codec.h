// A codec context for tests: released when it goes out of scope, with the calls the engine's
// adapter makes around it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/xcl/xcl.h"

namespace kx::xcl::test {

inline constexpr int kNeverKey = 10000000;

// Rewrites the picture size that a key frame (our 2-byte header, then VP8) declares: VP8 keeps
// width and height as 14-bit fields at bytes 6..9 of the frame.
inline void DeclarePictureSize(std::vector<std::uint8_t>& frame, unsigned width, unsigned height) {
  frame[2 + 6] = static_cast<std::uint8_t>(width);
  frame[2 + 7] = static_cast<std::uint8_t>((width >> 8) & 0x3F);
  frame[2 + 8] = static_cast<std::uint8_t>(height);
  frame[2 + 9] = static_cast<std::uint8_t>((height >> 8) & 0x3F);
}

class TestCodec {
 public:
  TestCodec() = default;
  ~TestCodec() { XCcodecRelease(&ctx); }
  TestCodec(const TestCodec&) = delete;
  TestCodec& operator=(const TestCodec&) = delete;

  // The fields as the engine's adapter sets them before XCcodecInit.
  void SetUpEncoder(int width, int height, int key_interval) {
    Defaults();
    ctx.mode = XC_MODE_ENCODE;
    ctx.width = width;
    ctx.height = height;
    ctx.key_interval = key_interval;
    ctx.start_setting = 150;
    ctx.start_flag = 1;
  }
  void SetUpDecoder(int width, int height, int pixel_code) {
    Defaults();
    ctx.mode = XC_MODE_DECODE;
    ctx.width = width;
    ctx.height = height;
    ctx.out_pixel_code = pixel_code;
  }

  int SetRate(std::uint32_t rate_value) {
    std::uint8_t block[XC_RATE_BLOCK_BYTES];
    if (XCcodecGetBitrate(&ctx, block) != XC_OK) return -100;
    for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(rate_value >> (8 * i));
    std::uint8_t check = XC_RATE_CHECK_CONSTANT;
    for (int i = 0; i < XC_RATE_BLOCK_BYTES; ++i) {
      if (i != XC_RATE_CHECK_OFFSET) check ^= block[i];
    }
    block[XC_RATE_CHECK_OFFSET] = check;
    return XCcodecSetBitrate(&ctx, block);
  }

  std::uint32_t Rate() {
    std::uint8_t block[XC_RATE_BLOCK_BYTES] = {};
    XCcodecGetBitrate(&ctx, block);
    return block[0] | (block[1] << 8) | (block[2] << 16) |
           (static_cast<std::uint32_t>(block[3]) << 24);
  }

  // Copies the picture into the library's input frame and compresses it; the frame (header
  // included) comes back in `out`.
  int Compress(std::span<const std::uint8_t> picture, bool force_key,
               std::vector<std::uint8_t>& out) {
    std::memcpy(ctx.input_frame, picture.data(), picture.size());
    ctx.key_flag = force_key ? 1 : 0;
    const int result = XCcodecCompressFrame(&ctx);
    if (result == XC_OK) out.assign(ctx.compressed, ctx.compressed + ctx.compressed_size);
    return result;
  }

  int Decompress(std::span<const std::uint8_t> frame, std::uint8_t* output) {
    ctx.compressed = frame.data();
    ctx.compressed_size = static_cast<std::uint32_t>(frame.size());
    ctx.output = output;
    return XCcodecDecompressFrame(&ctx);
  }

  XCcodecContext ctx{};

 private:
  void Defaults() {
    ctx.fourcc = XC_FOURCC_XC02;
    ctx.variant = 1;
    ctx.fixed_setting = 10000;
    ctx.budget_fps = 7;
  }
};

// Bits 13..15 of the frame's first LE16.
inline int FrameKind(std::span<const std::uint8_t> frame) { return frame[1] >> 5; }

}  // namespace kx::xcl::test
