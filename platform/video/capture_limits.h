#pragma once

// Bounds on what a camera driver may answer. A driver (or a device pretending to be one) that
// lists more than this is cut off there, so a hostile or broken device cannot make the engine
// loop or allocate without end.

#include <cstddef>
#include <cstdint>

namespace kx {

inline constexpr int kMaxCaptureFormats = 64;
inline constexpr int kMaxCaptureFrameSizes = 256;
inline constexpr int kMaxCaptureIntervals = 64;
inline constexpr int kMaxCaptureInputs = 64;
inline constexpr int kMaxCaptureStandards = 64;
// Frame sizes above this are ignored.
inline constexpr uint32_t kMaxCaptureSide = 8192;
// The number of capture buffers asked for, and the most a driver may hand out.
inline constexpr uint32_t kCaptureBufferCount = 4;
inline constexpr uint32_t kMaxCaptureBuffers = 32;
// V4L2's fixed text fields (card, format description, input and standard names).
inline constexpr size_t kV4l2CardBytes = 32;

}  // namespace kx
