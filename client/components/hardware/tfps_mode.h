#pragma once

// A camera slot's capture rate, and the frames per second of each.

#include <cstdint>

namespace brisvane {

enum TFPSMode : uint8_t { fp5 = 0, fp10, fp15, fp20, fp30 };

inline constexpr uint8_t kFramesPerSecond[] = {5, 10, 15, 20, 30};

}  // namespace brisvane
