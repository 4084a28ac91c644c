#pragma once

// The process's cameras: V4L2 through libv4l2, or the synthetic test camera (live, on the
// system clock) when the environment variable MORVELTA_CAMERA is "synthetic". Chosen once,
// at the first call.
//
// Threads: any.

#include "platform/video/capture_backend.h"

namespace kx {

inline constexpr char kCameraVariable[] = "MORVELTA_CAMERA";
inline constexpr char kSyntheticCamera[] = "synthetic";

CaptureBackend& SystemCaptureBackend();

}  // namespace kx
