#pragma once

// AlsaMixerMapping: how a card's simple mixer elements become the lines and controls of the
// mixer model, by element name:
//   "Master", "Speaker", "Headphone"  a speakers destination each: playback switch (as mute),
//                                     playback volume
//   "PCM"                             wave-out source of the first speakers destination
//   "Capture"                         the wave-in destination: capture switch (as mute),
//                                     capture volume
//   "Mic", "Front Mic", "Internal Mic" microphone sources of the wave-in destination:
//                                     playback switch (its mute in the playback mix), capture
//                                     volume
//   enumerated "Capture Source" or "Input Source"
//                                     a single-select list on the wave-in destination, its
//                                     entries typed by name ("Mic" in it: microphone)
// A destination that sources need but no element gives is made without controls. Other
// elements are left out. A switch is a mute with the opposite sense (switch on: not muted).
// Pure functions; any thread.

#include <string>
#include <vector>

#include "platform/audio/mixer.h"

namespace kx {

struct AlsaElementInfo {
  std::string name;
  int channels = 2;
  bool playback_switch = false;
  bool playback_switch_joined = false;
  bool playback_volume = false;
  bool playback_volume_joined = false;
  long playback_min = 0;
  long playback_max = 0;
  bool capture_switch = false;
  bool capture_switch_joined = false;
  bool capture_volume = false;
  bool capture_volume_joined = false;
  long capture_min = 0;
  long capture_max = 0;
  bool enumerated = false;
  std::vector<std::string> items;
};

enum class AlsaControlKind {
  kPlaybackSwitch,
  kPlaybackVolume,
  kCaptureSwitch,
  kCaptureVolume,
  kEnumeration,
};

struct AlsaMappedControl {
  size_t element = 0;
  AlsaControlKind kind = AlsaControlKind::kPlaybackVolume;
  MixerControl control;
  std::vector<MixerListItem> items;
};

struct AlsaMappedLine {
  MixerLine line;
  std::vector<AlsaMappedControl> controls;
};

struct AlsaMappedDestination {
  AlsaMappedLine line;
  std::vector<AlsaMappedLine> sources;
};

class AlsaMixerMapping {
 public:
  static std::vector<AlsaMappedDestination> Map(const std::vector<AlsaElementInfo>& elements);
  static MixerLineType ItemLineType(const std::string& item);
};

}  // namespace kx
