#pragma once

// The VARIANT type codes the system uses, with their OLE numbers, so that engine and program
// code reads like the code written against the system's own headers.

#include <cstdint>

namespace kx {

inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_I2 = 2;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_R8 = 5;
inline constexpr uint16_t VT_BSTR = 8;
inline constexpr uint16_t VT_BOOL = 11;
inline constexpr uint16_t VT_VARIANT = 12;
inline constexpr uint16_t VT_I1 = 16;
inline constexpr uint16_t VT_UI1 = 17;
inline constexpr uint16_t VT_UI2 = 18;
inline constexpr uint16_t VT_UI4 = 19;
inline constexpr uint16_t VT_I8 = 20;
inline constexpr uint16_t VT_INT = 22;
inline constexpr uint16_t VT_UINT = 23;
inline constexpr uint16_t VT_INT_PTR = 37;
inline constexpr uint16_t VT_UINT_PTR = 38;
inline constexpr uint16_t VT_ARRAY = 0x2000;

// The only array kind: one dimension, lower bound 0, elements of any kind.
inline constexpr uint16_t kVtArrayOfVariants = VT_ARRAY | VT_VARIANT;

// VARIANT_BOOL values: true is all bits set.
inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

}  // namespace kx
