/*
 * Builds the engine's list from one direction's backend names in a single pass, keeping their
 * order so that positions still map to identifiers.
 */
#include "platform/audio/wave_devices.h"

#include <algorithm>

namespace kx {

bool WaveDevices::Names(AudioBackend& backend, AudioDirection direction,
                        std::vector<std::string>* names) {
  std::vector<std::string> devices;
  if (!backend.ListDevices(direction, &devices)) return false;
  *names = Listed(devices);
  return true;
}

std::vector<std::string> WaveDevices::Listed(const std::vector<std::string>& device_names) {
  std::vector<std::string> listed;
  listed.reserve(device_names.size() + 1);
  listed.emplace_back(kDefaultAudioDeviceName);
  for (const std::string& name : device_names) {
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
      listed.push_back(name);
    } else {
      // The count includes the default entry, so of two devices named mic the second becomes "mic
      // (2)".
      listed.push_back(name + " (" + std::to_string(listed.size()) + ")");
    }
  }
  return listed;
}

}  // namespace kx
