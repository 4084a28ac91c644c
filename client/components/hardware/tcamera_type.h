#pragma once

// What feeds a camera slot: a capture device, or the frames of the built-in AVI player.

#include <cstdint>

namespace brisvane {

enum TCameraType : uint8_t { ctRealCamera = 0, ctAvi = 1 };

}  // namespace brisvane
