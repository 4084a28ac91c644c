#pragma once

// libvpx's VP8 encoder with the settings the codec adapter gives it, for the benchmarks that
// time libvpx alone next to the engine's own path.
//
// Threads: one thread at a time.

#include <vpx/vpx_encoder.h>

#include <cstddef>
#include <cstdint>

namespace kx::bench {

class VpxBenchEncoder {
 public:
  VpxBenchEncoder() = default;
  VpxBenchEncoder(const VpxBenchEncoder&) = delete;
  VpxBenchEncoder& operator=(const VpxBenchEncoder&) = delete;
  ~VpxBenchEncoder();

  // False when libvpx refuses the configuration.
  bool Open(int width, int height, int key_interval, uint32_t rate_value);
  // One I420 picture of the opened size, as a key frame when asked; the bytes of the frames
  // libvpx gave for it.
  size_t Encode(uint8_t* picture, bool key_frame);

 private:
  vpx_codec_ctx_t codec_{};
  bool open_ = false;
  int width_ = 0;
  int height_ = 0;
  vpx_codec_pts_t pts_ = 0;
};

}  // namespace kx::bench
