/*
 * Serves the mixer interface from structures held in memory. SetDevices takes a model and numbers
 * its lines and controls, and Open hands out an object that works directly on one modelled device,
 * so a value set through it shows in devices() and in other objects open on that device. Lookups
 * go by destination and source index, then by control id. The failure flags are read at each call,
 * so a change to them takes effect on a device already open.
 */
#include "platform/audio/model_mixer.h"

namespace kx {
namespace {

class ModelMixerDevice final : public MixerDevice {
 public:
  explicit ModelMixerDevice(ModelMixer::Device& device) : device_(device) {}

  int DestinationCount() override { return static_cast<int>(device_.destinations.size()); }

  bool GetLine(int destination, int source, MixerLine* line) override {
    const ModelMixer::Line* found = Find(destination, source);
    if (found == nullptr || found->unreadable) return false;
    *line = found->line;
    return true;
  }

  bool GetControls(const MixerLine& line, std::vector<MixerControl>* controls) override {
    const ModelMixer::Line* found = Find(line.destination, line.source);
    if (found == nullptr || found->unreadable) return false;
    controls->clear();
    for (const ModelMixer::Control& c : found->controls) controls->push_back(c.control);
    return true;
  }

  bool GetListItems(const MixerLine& line, const MixerControl& control,
                    std::vector<MixerListItem>* items) override {
    const ModelMixer::Control* c = FindControl(line, control);
    if (c == nullptr || c->read_fails) return false;
    *items = c->items;
    return true;
  }

  bool GetValues(const MixerLine& line, const MixerControl& control,
                 std::vector<int32_t>* values) override {
    const ModelMixer::Control* c = FindControl(line, control);
    if (c == nullptr || c->read_fails) return false;
    *values = c->values;
    return true;
  }

  bool SetValues(const MixerLine& line, const MixerControl& control,
                 const std::vector<int32_t>& values) override {
    ModelMixer::Control* c = FindControl(line, control);
    // The count must match the stored values exactly, or nothing changes: a non-uniform volume on
    // a stereo line takes two values, a uniform one takes one.
    if (c == nullptr || c->set_fails || values.size() != c->values.size()) return false;
    c->values = values;
    return true;
  }

 private:
  ModelMixer::Line* Find(int destination, int source) {
    if (destination < 0 || destination >= static_cast<int>(device_.destinations.size())) {
      return nullptr;
    }
    ModelMixer::Destination& d = device_.destinations[static_cast<size_t>(destination)];
    // Any negative source means the destination line itself, not just -1.
    if (source < 0) return &d.line;
    if (source >= static_cast<int>(d.sources.size())) return nullptr;
    return &d.sources[static_cast<size_t>(source)];
  }

  ModelMixer::Control* FindControl(const MixerLine& line, const MixerControl& control) {
    ModelMixer::Line* found = Find(line.destination, line.source);
    if (found == nullptr) return nullptr;
    for (ModelMixer::Control& c : found->controls) {
      if (c.control.id == control.id) return &c;
    }
    return nullptr;
  }

  // Refers into the model's device list, so this object must not be used once SetDevices has
  // replaced the list or the model is gone.
  ModelMixer::Device& device_;
};

void Number(ModelMixer::Line& line, int destination, int source, uint32_t& next_id) {
  line.line.destination = destination;
  line.line.source = source;
  line.line.controls = static_cast<int>(line.controls.size());
  for (ModelMixer::Control& c : line.controls) {
    c.control.id = next_id++;
    if (c.control.type == MixerControlType::kSingleSelect ||
        c.control.type == MixerControlType::kMultipleSelect) {
      // The entry count must be set before the values are sized, because MixerValueCount reads it:
      // a non-uniform list of 3 entries on a stereo line gets 6 values.
      c.control.items = static_cast<int>(c.items.size());
    }
    c.values.resize(static_cast<size_t>(MixerValueCount(c.control, line.line.channels)), 0);
  }
}

}  // namespace

void ModelMixer::SetDevices(std::vector<Device> devices) {
  devices_ = std::move(devices);
  for (Device& device : devices_) {
    // Ids run on through all lines of a device and start again at 1 for the next. If a destination
    // has two controls, they get 1 and 2, and its first source goes on at 3.
    uint32_t next_id = 1;
    for (size_t d = 0; d < device.destinations.size(); ++d) {
      Destination& dest = device.destinations[d];
      dest.line.line.connections = static_cast<int>(dest.sources.size());
      Number(dest.line, static_cast<int>(d), -1, next_id);
      for (size_t s = 0; s < dest.sources.size(); ++s) {
        Number(dest.sources[s], static_cast<int>(d), static_cast<int>(s), next_id);
      }
    }
  }
}

std::unique_ptr<MixerDevice> ModelMixer::Open(int index) {
  if (index < 0 || index >= DeviceCount()) return nullptr;
  Device& device = devices_[static_cast<size_t>(index)];
  if (device.open_fails) return nullptr;
  return std::make_unique<ModelMixerDevice>(device);
}

}  // namespace kx
