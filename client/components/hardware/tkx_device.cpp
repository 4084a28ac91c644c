/*
 * Adds a slot to the hardware component for its lifetime and gives the slot types their paths,
 * their requests to the core and the engine's device name checked against the list.
 */
#include "client/components/hardware/tkx_device.h"

#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_device_sub_system.h"
#include "client/components/hardware/tkx_hard_ware.h"

namespace brisvane {

TKXDevice::TKXDevice(TKXDeviceSubSystem& collection, std::string name)
    : collection_(collection), name_(std::move(name)) {
  collection_.HardWare().AddSlot(this);
}

// The slot vector is declared before the collections that own the slots, so it still exists when
// they are destroyed.
TKXDevice::~TKXDevice() { collection_.HardWare().RemoveSlot(this); }

void TKXDevice::Connect() {
  if (connected_) Disconnect();
}

std::string TKXDevice::Path(const char* below) const {
  return std::string("Sender\\") + name_ + "\\" + below;
}

int TKXDevice::Process(int op, const std::string& path, kx::Variant* value) const {
  return core_ != nullptr ? core_->Process(op, path, value) : kNotStartedResult;
}

// The list must be loaded first: a name it lacks comes back as "None", as does a failed request.
std::string TKXDevice::CurrentDevice(const char* path) const {
  kx::Variant answer;
  std::string name;
  if (Process(kOpGet, Path(path), &answer) == 0 && answer.ToString(&name) &&
      Devices().IndexOf(name) >= 0) {
    return name;
  }
  return kNoDeviceName;
}

TKXDeviceList& TKXDevice::Devices() const { return collection_.DeviceList(); }

}  // namespace brisvane
