/*
 * Walks the mixer devices, their destination lines and the source lines connected to these, and
 * changes controls as the flag bits ask. PrepareMixers opens the devices and finds the lines,
 * PrepareLine matches the type of a line and of its controls against the flags, and SetAll or
 * SelectMicrophone writes the values. No state is kept from one line to the next, and the results
 * of writes are not looked at.
 */
#include "engine/media/audio/playback/prepare_mixers.h"

#include <memory>
#include <vector>

namespace morvelta {
namespace {

using kx::MixerControl;
using kx::MixerControlType;
using kx::MixerLine;
using kx::MixerLineType;

bool IsOutputLine(MixerLineType type) {
  return type == MixerLineType::kSpeakersDestination || type == MixerLineType::kWaveInDestination ||
         type == MixerLineType::kWaveOutSource;
}

bool IsList(MixerControlType type) {
  return type == MixerControlType::kSingleSelect || type == MixerControlType::kMultipleSelect;
}

// The same value on every channel (one value for a uniform control).
void SetAll(kx::MixerDevice& device, const MixerLine& line, const MixerControl& control,
            int32_t value) {
  const std::vector<int32_t> values(
      static_cast<size_t>(kx::MixerValueCount(control, line.channels)), value);
  device.SetValues(line, control, values);
}

// Works in 64 bits because the sum times three can exceed 32 bits for a wide control range. A
// control running from 0 to 65535 gets 49151, the fraction being cut off.
int32_t ThreeQuarters(const MixerControl& control) {
  return static_cast<int32_t>((int64_t{control.minimum} + control.maximum) * 3 / 4);
}

// The microphone entries 1; in a single-select list every other entry 0, in a multiple-select
// list the others as they were.
void SelectMicrophone(kx::MixerDevice& device, const MixerLine& line, const MixerControl& control) {
  std::vector<kx::MixerListItem> items;
  if (!device.GetListItems(line, control, &items) || items.empty()) return;
  const size_t count = static_cast<size_t>(kx::MixerValueCount(control, line.channels));
  std::vector<int32_t> values(count, 0);
  // A write covers the whole list, so a multiple-select list is read first to keep its other
  // entries. If the read fails or returns a different number of values, the control is left
  // untouched rather than overwritten with zeros.
  if (control.type == MixerControlType::kMultipleSelect &&
      (!device.GetValues(line, control, &values) || values.size() != count)) {
    return;
  }
  for (size_t v = 0; v < count; ++v) {
    // The values run through all items for one channel before the next channel starts, hence the
    // remainder: with three items and six values, value 4 belongs to item 1.
    const size_t item = v % items.size();
    if (items[item].line_type == MixerLineType::kMicrophoneSource) {
      values[v] = 1;
    } else if (control.type == MixerControlType::kSingleSelect) {
      values[v] = 0;
    }
  }
  device.SetValues(line, control, values);
}

void PrepareLine(kx::MixerDevice& device, const MixerLine& line, uint32_t flags) {
  if (line.controls <= 0) return;
  std::vector<MixerControl> controls;
  if (!device.GetControls(line, &controls)) return;
  for (const MixerControl& control : controls) {
    const bool microphone = line.type == MixerLineType::kMicrophoneSource;
    // A microphone line whose mute is its sole control is left alone, even with the flag set.
    if ((flags & kMixerMuteMicrophone) && microphone && control.type == MixerControlType::kMute &&
        line.controls > 1) {
      SetAll(device, line, control, 1);
    }
    if ((flags & kMixerUnmuteOutputs) && IsOutputLine(line.type) &&
        control.type == MixerControlType::kMute) {
      SetAll(device, line, control, 0);
    }
    if ((flags & kMixerOutputVolumes) && IsOutputLine(line.type) &&
        control.type == MixerControlType::kVolume) {
      SetAll(device, line, control, ThreeQuarters(control));
    }
    if ((flags & kMixerSelectMicrophone) && line.type == MixerLineType::kWaveInDestination &&
        IsList(control.type)) {
      SelectMicrophone(device, line, control);
    }
    if ((flags & kMixerMicrophoneVolume) && microphone &&
        control.type == MixerControlType::kVolume) {
      SetAll(device, line, control, ThreeQuarters(control));
    }
  }
}

}  // namespace

void PrepareMixers(kx::Mixer& mixer, uint32_t flags) {
  const int devices = mixer.DeviceCount();
  for (int m = 0; m < devices; ++m) {
    const std::unique_ptr<kx::MixerDevice> device = mixer.Open(m);
    if (device == nullptr) continue;
    const int destinations = device->DestinationCount();
    for (int d = 0; d < destinations; ++d) {
      MixerLine destination;
      if (!device->GetLine(d, -1, &destination)) continue;
      // Round 0 asks for source -1, which stands for the destination line itself; rounds 1 to
      // `connections` ask for sources 0 to `connections` - 1. That is why the loop includes its
      // upper bound.
      for (int j = 0; j <= destination.connections; ++j) {
        MixerLine line;
        if (!device->GetLine(d, j - 1, &line)) continue;
        PrepareLine(*device, line, flags);
      }
    }
  }
}

}  // namespace morvelta
