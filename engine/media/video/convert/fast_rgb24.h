#pragma once

// Vector forms of slot 7 (bottom-up RGB24 to I420) for the fast tables; same contract and bytes
// as the plain form (see converter_routines.h).

#include <cstdint>

namespace morvelta::fast_routines {

#if defined(__SSE2__)
bool Rgb24ToI420Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                     int height, int width);
// Needs a processor with AVX2.
bool Rgb24ToI420Avx2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                     int height, int width);
#endif

}  // namespace morvelta::fast_routines
