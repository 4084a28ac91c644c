/*
 * Feeds pictures straight to libvpx's VP8 encoder and adds up the bytes of the frames that come
 * back. Open builds the configuration through the xcl helpers and has to succeed before Encode
 * does any work; the destructor frees the codec only after such a success.
 */
#include "bench/vpx_bench_encoder.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>

#include "platform/xcl/vp8_settings.h"

namespace kx::bench {

VpxBenchEncoder::~VpxBenchEncoder() {
  if (open_) vpx_codec_destroy(&codec_);
}

bool VpxBenchEncoder::Open(int width, int height, int key_interval, uint32_t rate_value) {
  if (open_) return false;
  xcl::EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.key_interval = key_interval;
  settings.rate_value = rate_value;
  vpx_codec_enc_cfg_t cfg;
  if (!xcl::FillEncoderConfig(settings, cfg) ||
      vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
    return false;
  }
  open_ = true;
  width_ = width;
  height_ = height;
  xcl::ApplyEncoderControls(codec_);
  return true;
}

size_t VpxBenchEncoder::Encode(uint8_t* picture, bool key_frame) {
  if (!open_) return 0;
  vpx_image_t image;
  // Wraps the caller's memory without copying it. Alignment 1 means packed rows, so an even-sized
  // picture must hold width * height * 3 / 2 bytes.
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, width_, height_, 1, picture);
  vpx_codec_encode(&codec_, &image, pts_++, 1, key_frame ? VPX_EFLAG_FORCE_KF : 0,
                   xcl::kEncodeDeadline);
  size_t bytes = 0;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iter)) {
    if (packet->kind == VPX_CODEC_CX_FRAME_PKT) bytes += packet->data.frame.sz;
    benchmark::DoNotOptimize(packet->data.frame.buf);
  }
  return bytes;
}

}  // namespace kx::bench
