#pragma once

// TKXDeviceSubSystem: a collection of slots of one kind (microphones, cameras, playback
// devices) with the list of devices they may use, kept by the hardware component. Refresh
// reloads the list from the engine; a slot whose device is no longer listed falls back to
// "None", and each listed device is free unless a connected slot uses it.
//
// Threads: the main thread.

#include <memory>
#include <string>
#include <vector>

#include "client/components/hardware/tkx_device.h"
#include "client/components/hardware/tkx_device_list.h"
#include "platform/variant/variant.h"

namespace brisvane {

class TKXHardWare;

class TKXDeviceSubSystem {
 public:
  explicit TKXDeviceSubSystem(TKXHardWare& owner) : owner_(owner) {}
  virtual ~TKXDeviceSubSystem() = default;
  TKXDeviceSubSystem(const TKXDeviceSubSystem&) = delete;
  TKXDeviceSubSystem& operator=(const TKXDeviceSubSystem&) = delete;

  // Reloads the device list from the engine.
  virtual void Refresh() = 0;

  int GetDeviceCount() const { return list_.Count(); }
  int IndexOfDevice(const std::string& name) const { return list_.IndexOf(name); }
  TDevice GetDevice(int index) const { return list_[index]; }
  // Every entry's name in order.
  std::vector<std::string> GetDeviceNames() const;
  // "None", then the text of each element when `value` is an array; then the slots are
  // checked against the new list.
  void LoadDevices(const kx::Variant& value);

  size_t Count() const { return items_.size(); }
  TKXDevice& Items(size_t index) const { return *items_[index]; }

  TKXDeviceList& DeviceList() { return list_; }
  TKXHardWare& HardWare() const { return owner_; }

 protected:
  // Takes a new slot of this collection.
  template <class Slot>
  Slot& AddItem(std::unique_ptr<Slot> slot) {
    Slot& added = *slot;
    items_.push_back(std::move(slot));
    return added;
  }
  // Puts the slots' devices in line with the list.
  void CheckSlots();

  TKXDeviceList list_;

 private:
  TKXHardWare& owner_;
  std::vector<std::unique_ptr<TKXDevice>> items_;
};

}  // namespace brisvane
