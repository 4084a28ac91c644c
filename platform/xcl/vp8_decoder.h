// One libvpx VP8 decoder for one picture size. A key frame of another size, a frame libvpx
// refuses, marks as damaged, or that yields no picture is an error; the caller then restarts
// from the next key frame. Owned by one thread at a time.
#pragma once

#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <memory>
#include <span>

namespace kx::xcl {

class Vp8Decoder {
 public:
  // Empty when libvpx cannot start a decoder.
  static std::unique_ptr<Vp8Decoder> Create(unsigned width, unsigned height);
  ~Vp8Decoder();
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;

  // The decoded picture (valid until the next call), or null on any failure.
  const vpx_image_t* Decode(std::span<const std::uint8_t> vp8_frame);

 private:
  Vp8Decoder() = default;

  vpx_codec_ctx_t codec_{};
  bool open_ = false;
  unsigned width_ = 0;
  unsigned height_ = 0;
};

}  // namespace kx::xcl
