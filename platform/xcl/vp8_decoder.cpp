#include "platform/xcl/vp8_decoder.h"

#include <vpx/vp8dx.h>

namespace kx::xcl {

std::unique_ptr<Vp8Decoder> Vp8Decoder::Create(unsigned width, unsigned height) {
  std::unique_ptr<Vp8Decoder> decoder(new Vp8Decoder());
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.w = width;
  cfg.h = height;
  if (vpx_codec_dec_init(&decoder->codec_, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
    return nullptr;
  }
  decoder->open_ = true;
  decoder->width_ = width;
  decoder->height_ = height;
  return decoder;
}

Vp8Decoder::~Vp8Decoder() {
  if (open_) vpx_codec_destroy(&codec_);
}

const vpx_image_t* Vp8Decoder::Decode(std::span<const std::uint8_t> vp8_frame) {
  // An empty buffer would mean "flush" to libvpx.
  if (vp8_frame.empty()) return nullptr;
  // A key frame may declare any size up to 16383 x 16383, and libvpx allocates and works for
  // that size before anything can be compared; its header answers at once. Inter frames keep
  // the size of the key frame before them.
  // (libvpx's peek answers only for key frames: bit 0 of the first byte clear.)
  if ((vp8_frame[0] & 0x01) == 0) {
    vpx_codec_stream_info_t info{};
    info.sz = sizeof info;
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), vp8_frame.data(),
                                   static_cast<unsigned>(vp8_frame.size()),
                                   &info) != VPX_CODEC_OK ||
        info.w != width_ || info.h != height_) {
      return nullptr;
    }
  }
  if (vpx_codec_decode(&codec_, vp8_frame.data(), static_cast<unsigned>(vp8_frame.size()), nullptr,
                       0) != VPX_CODEC_OK) {
    return nullptr;
  }
  int corrupted = 0;
  if (vpx_codec_control(&codec_, VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_OK ||
      corrupted != 0) {
    return nullptr;
  }
  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* picture = vpx_codec_get_frame(&codec_, &iter);
  if (picture == nullptr || vpx_codec_get_frame(&codec_, &iter) != nullptr) return nullptr;
  return picture;
}

}  // namespace kx::xcl
