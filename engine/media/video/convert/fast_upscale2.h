#pragma once

// Vector forms of slot 11 (the 2x horizontal up-scaler) for the fast tables; same contract and
// bytes as the plain form (see converter_routines.h).

#include <cstdint>

namespace morvelta::fast_routines {

#if defined(__SSE2__)
bool Upscale2HorizontalSse2(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma);
// Needs a processor with AVX2.
bool Upscale2HorizontalAvx2(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma);
#endif

}  // namespace morvelta::fast_routines
