#pragma once

// AlsaDeviceNames: which of ALSA's PCM name hints the layer offers as devices. For one
// direction: the hints with no direction or that direction (IOID); "default" only tells that
// a default device exists (it is always entry "Default"); every other hint whose name matches
// one of the patterns (fnmatch) becomes a device named by its description, lines joined by
// ", " (its PCM name when it has none). Raw hw: and plughw: names are never offered: several
// players must be able to play on one device at once.
// Pure functions; any thread.

#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace kx {

struct AlsaHint {
  std::string name;
  std::string description;  // empty when the hint has none
  std::string ioid;         // "Input", "Output" or empty (both)
};

struct AlsaDevice {
  std::string name;      // as listed
  std::string pcm_name;  // as opened
};

struct AlsaDeviceSet {
  bool has_default = false;
  std::vector<AlsaDevice> devices;
};

class AlsaDeviceNames {
 public:
  // What production offers: each card's default (shared through dmix and dsnoop), and the
  // sound servers' own PCMs.
  static std::vector<std::string> DefaultPatterns();

  static AlsaDeviceSet Filter(const std::vector<AlsaHint>& hints, AudioDirection direction,
                              const std::vector<std::string>& patterns);

  // snd_device_name_hint for "pcm"; empty when ALSA has none.
  static std::vector<AlsaHint> ReadHints();
};

}  // namespace kx
