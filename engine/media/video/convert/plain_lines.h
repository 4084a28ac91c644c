#pragma once

// Line kernels of the plain routines that the fast forms reuse for the pixels left over after
// their last full vector, so both tables share one definition of those pixels.

#include <cstdint>

namespace morvelta::plain_routines {

// `width` pixels of one I420 line (chroma at half resolution) to B, G, R(, kept byte).
void YuvLineToRgb24(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint8_t* out,
                    int width);
void YuvLineToRgb32(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint8_t* out,
                    int width);

}  // namespace morvelta::plain_routines
