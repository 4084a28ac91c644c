#pragma once

// The renderer's draw in one pass with AVX2 (see VideoConverter::DrawRgb32 for the contract):
// saturation, the luma quantiser and I420 to RGB32 with zero fourth bytes.

#include <cstdint>

#include "engine/media/video/convert/converter_routines.h"

namespace morvelta::fast_routines {

// Whether DrawRgb32Avx2 takes this picture: a processor with AVX2, a width that is a multiple
// of 32, and carries the quantiser can have left.
bool CanDrawRgb32Avx2(int width, const QuantiserCarry& carry);

// Sizes and pointers already checked by the caller: width a multiple of 32, height even and
// positive, both at most kMaxPictureSide; dst_stride at least 4 x width.
void DrawRgb32Avx2(const uint8_t* src, uint8_t* frame, int width, int height, int percent,
                   int level, QuantiserCarry& carry, uint8_t* dst, int dst_stride);

// The same with AVX-512BW, for widths that are multiples of 64.
bool CanDrawRgb32Avx512(int width, const QuantiserCarry& carry);
void DrawRgb32Avx512(const uint8_t* src, uint8_t* frame, int width, int height, int percent,
                     int level, QuantiserCarry& carry, uint8_t* dst, int dst_stride);

}  // namespace morvelta::fast_routines
