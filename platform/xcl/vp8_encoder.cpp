/*
 * Wraps a libvpx VP8 encoder context: Create configures and opens it, Encode feeds it a picture
 * and collects the packet, and SetRate changes the bit rate while it runs. The configuration stays
 * in cfg_, because Encode takes the picture size from it and SetRate hands the whole structure
 * back to libvpx.
 */
#include "platform/xcl/vp8_encoder.h"

#include <vpx/vp8cx.h>

namespace kx::xcl {

std::unique_ptr<Vp8Encoder> Vp8Encoder::Create(const EncoderSettings& settings) {
  std::unique_ptr<Vp8Encoder> encoder(new Vp8Encoder());
  if (!FillEncoderConfig(settings, encoder->cfg_)) return nullptr;
  if (vpx_codec_enc_init(&encoder->codec_, vpx_codec_vp8_cx(), &encoder->cfg_, 0) != VPX_CODEC_OK) {
    return nullptr;
  }
  // Set as soon as the init succeeds, so that a refused control below still closes the codec
  // through the destructor.
  encoder->open_ = true;
  if (!ApplyEncoderControls(encoder->codec_)) return nullptr;
  return encoder;
}

Vp8Encoder::~Vp8Encoder() {
  if (open_) vpx_codec_destroy(&codec_);
}

std::optional<Vp8Encoder::Frame> Vp8Encoder::Encode(const std::uint8_t* i420, bool force_key) {
  vpx_image_t image;
  // libvpx only reads the picture; the wrap API is not const-correct.
  if (vpx_img_wrap(&image, VPX_IMG_FMT_I420, cfg_.g_w, cfg_.g_h, 1,
                   const_cast<std::uint8_t*>(i420)) == nullptr) {
    return std::nullopt;
  }
  const vpx_enc_frame_flags_t flags = force_key ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&codec_, &image, pts_, 1, flags, kEncodeDeadline) != VPX_CODEC_OK) {
    return std::nullopt;
  }
  // Time counts pictures, one tick of the 1 / budget_fps time base each; a failed encode does not
  // use up its tick.
  ++pts_;
  // No lag and no dropping: exactly one frame packet must come out.
  std::optional<Frame> frame;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    if (frame) return std::nullopt;
    frame = Frame{{static_cast<const std::uint8_t*>(packet->data.frame.buf), packet->data.frame.sz},
                  (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0};
  }
  if (frame && frame->data.empty()) return std::nullopt;
  return frame;
}

bool Vp8Encoder::SetRate(std::uint32_t rate_value) {
  const unsigned previous = cfg_.rc_target_bitrate;
  cfg_.rc_target_bitrate = rate_value;
  if (vpx_codec_enc_config_set(&codec_, &cfg_) != VPX_CODEC_OK) {
    // Put back so that cfg_ keeps describing what the encoder really runs with.
    cfg_.rc_target_bitrate = previous;
    return false;
  }
  return true;
}

}  // namespace kx::xcl
