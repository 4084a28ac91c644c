#pragma once

// What a camera offers: its pixel formats with their frame sizes and frame intervals, its
// video inputs and its analog standards. Plain values, filled by a CaptureStream.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A frame interval in seconds: numerator / denominator (1/30 is 30 frames per second).
struct CaptureInterval {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

// A range of frame sizes. A discrete size has min == max; a stepwise range offers every
// min + k * step up to max in each direction; a step of 0 offers the minimum only.
struct CaptureSizeRange {
  uint32_t min_width = 0;
  uint32_t max_width = 0;
  uint32_t step_width = 0;
  uint32_t min_height = 0;
  uint32_t max_height = 0;
  uint32_t step_height = 0;
  // The intervals the camera offers at the range's minimum size (a stepwise interval range
  // is given by its two ends).
  std::vector<CaptureInterval> intervals;
};

struct CapturePixelFormat {
  uint32_t fourcc = 0;
  std::string description;
  // Made by the capture library's conversion layer, not by the camera itself.
  bool emulated = false;
  std::vector<CaptureSizeRange> sizes;
};

enum class CaptureInputType { kTuner, kCamera, kTouch, kOther };

struct CaptureInput {
  std::string name;
  CaptureInputType type = CaptureInputType::kOther;
};

// An analog video standard by its V4L2 id bits (V4L2_STD_*).
struct CaptureStandard {
  uint64_t id = 0;
  std::string name;
};

struct CaptureDescription {
  std::vector<CapturePixelFormat> formats;
  std::vector<CaptureInput> inputs;
  std::vector<CaptureStandard> standards;
};

}  // namespace kx
