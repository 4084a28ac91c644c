#pragma once

// ModelMixer: mixers held in memory, for tests and for the virtual backend (which has none
// unless a test gives it some). Failures are set per device, line and control, so that a
// caller can be shown skipping exactly what fails.
//
// Threads: one thread at a time; devices opened from it share the model.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/mixer.h"

namespace kx {

class ModelMixer : public Mixer {
 public:
  struct Control {
    MixerControl control;
    std::vector<MixerListItem> items;  // list controls
    std::vector<int32_t> values;       // MixerValueCount entries
    bool set_fails = false;
    bool read_fails = false;
  };
  struct Line {
    MixerLine line;  // destination, source, connections and controls are filled in
    std::vector<Control> controls;
    bool unreadable = false;
  };
  struct Destination {
    Line line;
    std::vector<Line> sources;
  };
  struct Device {
    std::string name;
    std::vector<Destination> destinations;
    bool open_fails = false;
  };

  // Numbers lines and controls and sizes missing values (0) from the channel counts.
  void SetDevices(std::vector<Device> devices);
  std::vector<Device>& devices() { return devices_; }
  const std::vector<Device>& devices() const { return devices_; }

  int DeviceCount() override { return static_cast<int>(devices_.size()); }
  std::unique_ptr<MixerDevice> Open(int index) override;

 private:
  std::vector<Device> devices_;
};

}  // namespace kx
