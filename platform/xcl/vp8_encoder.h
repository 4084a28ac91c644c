// One libvpx VP8 encoder set up by vp8_settings: every Encode call turns one I420 picture into
// exactly one frame. Owned by one thread at a time.
#pragma once

#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/xcl/vp8_settings.h"

namespace kx::xcl {

class Vp8Encoder {
 public:
  struct Frame {
    std::span<const std::uint8_t> data;  // valid until the next call
    bool key = false;
  };

  // Empty when libvpx refuses the settings.
  static std::unique_ptr<Vp8Encoder> Create(const EncoderSettings& settings);
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  // i420 holds width * height luma bytes followed by the two quarter-size chroma planes.
  std::optional<Frame> Encode(const std::uint8_t* i420, bool force_key);

  // Takes effect from the next frame.
  bool SetRate(std::uint32_t rate_value);

 private:
  Vp8Encoder() = default;

  vpx_codec_ctx_t codec_{};
  vpx_codec_enc_cfg_t cfg_{};
  bool open_ = false;
  vpx_codec_pts_t pts_ = 0;
};

}  // namespace kx::xcl
