/*
 * Turns element descriptions into a tree of destinations, sources and controls without calling
 * ALSA. Map first sorts the elements by name and sets sources and lists aside, because they may
 * come before the destination they belong to. It then makes the destinations that are lacking,
 * attaches what was set aside and numbers the finished tree. Each control keeps its element's
 * position in the input, which is the way back to that element.
 */
#include "platform/audio/alsa_mixer_mapping.h"

#include <algorithm>

namespace kx {
namespace {

// Compares whole names, case included, so "Master Mono" does not count as "Master".
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// A long can have 64 bits where the model holds 32: a limit of 3000000000 becomes 2147483647
// instead of wrapping.
int32_t Clamp32(long v) { return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX)); }

// The id is left for Map to fill in, since it depends on where the control ends up in the tree.
AlsaMappedControl Switch(size_t element, AlsaControlKind kind, bool joined,
                         const std::string& name) {
  AlsaMappedControl c;
  c.element = element;
  c.kind = kind;
  c.control.type = MixerControlType::kMute;
  c.control.minimum = 0;
  c.control.maximum = 1;
  c.control.uniform = joined;
  c.control.name = name + " Mute";
  return c;
}

// The range is the element's own, limited to 32 bits but not rescaled, so values pass between the
// model and ALSA in the same steps.
AlsaMappedControl Volume(size_t element, AlsaControlKind kind, bool joined, long min, long max,
                         const std::string& name) {
  AlsaMappedControl c;
  c.element = element;
  c.kind = kind;
  c.control.type = MixerControlType::kVolume;
  c.control.minimum = Clamp32(min);
  c.control.maximum = Clamp32(max);
  c.control.uniform = joined;
  c.control.name = name + " Volume";
  return c;
}

AlsaMappedLine Line(MixerLineType type, const std::string& name, int channels) {
  AlsaMappedLine line;
  line.line.type = type;
  line.line.name = name;
  // A line has at least one channel, even when its element reports none.
  line.line.channels = std::max(channels, 1);
  return line;
}

}  // namespace

// Looks for case-sensitive parts of the name, and the first match wins: "Mic/Line" is a microphone
// because "Mic" is tested before "Line".
MixerLineType AlsaMixerMapping::ItemLineType(const std::string& item) {
  if (item.find("Mic") != std::string::npos) return MixerLineType::kMicrophoneSource;
  if (item.find("Line") != std::string::npos) return MixerLineType::kLineSource;
  if (item.find("CD") != std::string::npos) return MixerLineType::kCompactDiscSource;
  return MixerLineType::kOther;
}

std::vector<AlsaMappedDestination> AlsaMixerMapping::Map(
    const std::vector<AlsaElementInfo>& elements) {
  // Kept in the order of the elements, which decides the destination that receives the PCM
  // sources.
  std::vector<AlsaMappedDestination> speakers;
  AlsaMappedDestination wave_in;
  bool has_wave_in = false;
  std::vector<AlsaMappedLine> wave_out_sources;
  std::vector<AlsaMappedLine> mic_sources;
  // Kept aside because "Capture" may come later, and assigning wave_in.line then would discard
  // controls already added to it.
  std::vector<AlsaMappedControl> lists;

  for (size_t i = 0; i < elements.size(); ++i) {
    const AlsaElementInfo& e = elements[i];
    if (IsOneOf(e.name, {"Master", "Speaker", "Headphone"})) {
      AlsaMappedDestination d;
      d.line = Line(MixerLineType::kSpeakersDestination, e.name, e.channels);
      if (e.playback_switch) {
        d.line.controls.push_back(
            Switch(i, AlsaControlKind::kPlaybackSwitch, e.playback_switch_joined, e.name));
      }
      if (e.playback_volume) {
        d.line.controls.push_back(Volume(i, AlsaControlKind::kPlaybackVolume,
                                         e.playback_volume_joined, e.playback_min, e.playback_max,
                                         e.name));
      }
      speakers.push_back(std::move(d));
    } else if (e.name == "PCM") {
      AlsaMappedLine line = Line(MixerLineType::kWaveOutSource, e.name, e.channels);
      if (e.playback_switch) {
        line.controls.push_back(
            Switch(i, AlsaControlKind::kPlaybackSwitch, e.playback_switch_joined, e.name));
      }
      if (e.playback_volume) {
        line.controls.push_back(Volume(i, AlsaControlKind::kPlaybackVolume,
                                       e.playback_volume_joined, e.playback_min, e.playback_max,
                                       e.name));
      }
      wave_out_sources.push_back(std::move(line));
    } else if (e.name == "Capture") {
      has_wave_in = true;
      wave_in.line = Line(MixerLineType::kWaveInDestination, e.name, e.channels);
      if (e.capture_switch) {
        wave_in.line.controls.push_back(
            Switch(i, AlsaControlKind::kCaptureSwitch, e.capture_switch_joined, e.name));
      }
      if (e.capture_volume) {
        wave_in.line.controls.push_back(Volume(i, AlsaControlKind::kCaptureVolume,
                                               e.capture_volume_joined, e.capture_min,
                                               e.capture_max, e.name));
      }
    } else if (IsOneOf(e.name, {"Mic", "Front Mic", "Internal Mic"})) {
      AlsaMappedLine line = Line(MixerLineType::kMicrophoneSource, e.name, e.channels);
      if (e.playback_switch) {
        line.controls.push_back(
            Switch(i, AlsaControlKind::kPlaybackSwitch, e.playback_switch_joined, e.name));
      }
      if (e.capture_volume) {
        line.controls.push_back(Volume(i, AlsaControlKind::kCaptureVolume, e.capture_volume_joined,
                                       e.capture_min, e.capture_max, e.name));
      }
      mic_sources.push_back(std::move(line));
    } else if (e.enumerated && IsOneOf(e.name, {"Capture Source", "Input Source"})) {
      AlsaMappedControl c;
      c.element = i;
      c.kind = AlsaControlKind::kEnumeration;
      c.control.type = MixerControlType::kSingleSelect;
      c.control.uniform = true;
      c.control.items = static_cast<int>(e.items.size());
      c.control.minimum = 0;
      c.control.maximum = 1;
      c.control.name = e.name;
      // The entries keep ALSA's order, because an entry's position is used as the item number when
      // it is selected.
      for (const std::string& item : e.items) c.items.push_back({item, ItemLineType(item)});
      lists.push_back(std::move(c));
    }
  }

  // PCM sources need a parent, so a stereo destination is made for them. With neither PCM nor a
  // speakers element, there is no speakers destination at all.
  if (!wave_out_sources.empty() && speakers.empty()) {
    AlsaMappedDestination d;
    d.line = Line(MixerLineType::kSpeakersDestination, "Playback", 2);
    speakers.push_back(std::move(d));
  }
  if (!speakers.empty()) {
    for (AlsaMappedLine& s : wave_out_sources) speakers.front().sources.push_back(std::move(s));
  }
  // After this, has_wave_in is true whenever a list or a microphone exists, so what the loops
  // below add is never dropped.
  if (!has_wave_in && (!mic_sources.empty() || !lists.empty())) {
    has_wave_in = true;
    wave_in.line = Line(MixerLineType::kWaveInDestination, "Capture", 2);
  }
  for (AlsaMappedControl& c : lists) wave_in.line.controls.push_back(std::move(c));
  for (AlsaMappedLine& s : mic_sources) wave_in.sources.push_back(std::move(s));

  // Speakers come first and wave-in last: with two speakers destinations, wave-in is number 2.
  std::vector<AlsaMappedDestination> destinations = std::move(speakers);
  if (has_wave_in) destinations.push_back(std::move(wave_in));
  // Number the lines and controls as the model expects them.
  for (size_t d = 0; d < destinations.size(); ++d) {
    AlsaMappedDestination& dest = destinations[d];
    // The upper 16 bits hold the destination and the lower ones count its controls from 1, so ids
    // are unique while a destination has fewer than 65536 controls. The count runs on through the
    // sources: if destination 0 has two controls, they get 1 and 2, and its first source starts at
    // 3. Destination 1 starts at 65537.
    uint32_t id = static_cast<uint32_t>(d) << 16;
    auto number = [&](AlsaMappedLine& line, int source) {
      line.line.destination = static_cast<int>(d);
      line.line.source = source;
      line.line.controls = static_cast<int>(line.controls.size());
      for (AlsaMappedControl& c : line.controls) c.control.id = ++id;
    };
    dest.line.line.connections = static_cast<int>(dest.sources.size());
    number(dest.line, -1);
    for (size_t s = 0; s < dest.sources.size(); ++s) number(dest.sources[s], static_cast<int>(s));
  }
  return destinations;
}

}  // namespace kx
