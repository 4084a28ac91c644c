// What the library keeps behind XCcodecContext::state. It outlives XCcodecAbort (the rate value
// and the input picture must survive it) and ends with XCcodecRelease.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/xcl/vp8_decoder.h"
#include "platform/xcl/vp8_encoder.h"
#include "platform/xcl/vp8_settings.h"

namespace kx::xcl {

struct CodecState {
  std::uint32_t rate_value = kDefaultRateValue;

  // The geometry the codec was started with; the context's fields must still agree.
  int mode = -1;
  int width = 0;
  int height = 0;

  std::vector<std::uint8_t> input_frame;  // I420, encoding only
  std::vector<std::uint8_t> output;       // our header plus the last VP8 frame
  std::unique_ptr<Vp8Encoder> encoder;
  std::unique_ptr<Vp8Decoder> decoder;
};

}  // namespace kx::xcl
