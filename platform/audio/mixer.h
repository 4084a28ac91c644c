#pragma once

// Mixer: the machine's sound mixers as the multimedia mixer interface describes them:
// devices, each with destination lines (the speakers, the recording input) whose connected
// source lines (the wave output, the microphone, line-in, CD) feed them; each line with its
// controls (mute, volume, and on a recording destination the list that selects its source).
//
// Values: a control has one value per channel, or one for all channels when it is uniform; a
// list control has one value (0 or 1) per entry, per channel unless uniform. Mute controls
// read 1 for muted.
//
// Threads: a device handle belongs to the thread that opened it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Component types of lines, as far as the engine tells them apart.
enum class MixerLineType {
  kOther,
  kSpeakersDestination,
  kWaveInDestination,
  kWaveOutSource,
  kMicrophoneSource,
  kLineSource,
  kCompactDiscSource,
};

enum class MixerControlType {
  kOther,
  kMute,
  kVolume,
  kSingleSelect,    // a multiplexer: one entry selected
  kMultipleSelect,  // a mixer list: any entries selected
};

struct MixerLine {
  int destination = 0;
  int source = -1;  // -1: the destination line itself
  MixerLineType type = MixerLineType::kOther;
  int channels = 1;
  int connections = 0;  // destinations only: the number of source lines
  int controls = 0;
  std::string name;
};

struct MixerControl {
  uint32_t id = 0;
  MixerControlType type = MixerControlType::kOther;
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool uniform = false;
  int items = 0;  // list controls: the number of entries
  std::string name;
};

struct MixerListItem {
  std::string name;
  MixerLineType line_type = MixerLineType::kOther;
};

// The number of values a control has on a line of `channels` channels.
inline int MixerValueCount(const MixerControl& control, int channels) {
  const int per_item = control.uniform ? 1 : (channels < 1 ? 1 : channels);
  const bool list = control.type == MixerControlType::kSingleSelect ||
                    control.type == MixerControlType::kMultipleSelect;
  return list ? per_item * (control.items < 1 ? 1 : control.items) : per_item;
}

class MixerDevice {
 public:
  virtual ~MixerDevice() = default;

  virtual int DestinationCount() = 0;
  // Source -1 reads the destination line itself. False when the line cannot be read.
  virtual bool GetLine(int destination, int source, MixerLine* line) = 0;
  virtual bool GetControls(const MixerLine& line, std::vector<MixerControl>* controls) = 0;
  // List controls: the entries, in value order.
  virtual bool GetListItems(const MixerLine& line, const MixerControl& control,
                            std::vector<MixerListItem>* items) = 0;
  virtual bool GetValues(const MixerLine& line, const MixerControl& control,
                         std::vector<int32_t>* values) = 0;
  virtual bool SetValues(const MixerLine& line, const MixerControl& control,
                         const std::vector<int32_t>& values) = 0;
};

class Mixer {
 public:
  virtual ~Mixer() = default;

  virtual int DeviceCount() = 0;
  // Null when the device cannot be opened.
  virtual std::unique_ptr<MixerDevice> Open(int index) = 0;
};

}  // namespace kx
