#pragma once

// WaveDevices: the names of a direction's devices as the engine lists them: index 0 is
// "Default" (identifier -1), index i the device of identifier i - 1. A name already listed
// gets " (" + the number of names listed so far + ")", so that every device can be chosen by
// name. Any thread.

#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace kx {

class WaveDevices {
 public:
  // False, and `names` untouched, when the direction has no device.
  static bool Names(AudioBackend& backend, AudioDirection direction,
                    std::vector<std::string>* names);

  // "Default" followed by the device names, made unique.
  static std::vector<std::string> Listed(const std::vector<std::string>& device_names);
};

}  // namespace kx
