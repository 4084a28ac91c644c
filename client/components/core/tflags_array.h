#pragma once

// TFlagsArray: five integers of the program that the engine keeps with its flags record.
//
// Threads: the main thread.

#include <cstdint>

namespace brisvane {

struct TFlagsArray {
  int32_t int1 = 0;  // chat font-size index
  int32_t int2 = 0;  // self-view panel X
  int32_t int3 = 0;  // self-view panel Y
  int32_t int4 = 0;  // chat colour
  int32_t int5 = 0;  // camera saturation
};

}  // namespace brisvane
