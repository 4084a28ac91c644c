#include "client/components/hardware/tkx_device_sub_system.h"

namespace brisvane {

std::vector<std::string> TKXDeviceSubSystem::GetDeviceNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < list_.Count(); ++i) names.push_back(list_[i].Name);
  return names;
}

void TKXDeviceSubSystem::LoadDevices(const kx::Variant& value) {
  list_.Clear();
  if (value.IsArrayOfVariants()) {
    for (const kx::Variant& element : value.array()) {
      std::string name;
      element.ToString(&name);
      list_.Add(std::move(name));
    }
  }
  CheckSlots();
}

void TKXDeviceSubSystem::CheckSlots() {
  for (const auto& slot : items_) {
    if (list_.IndexOf(slot->DeviceName()) < 0) slot->SetDeviceName(kNoDeviceName);
  }
  // Taken when any connected slot uses it: a slot that failed to connect to a device another
  // one holds does not free it.
  for (const auto& slot : items_) {
    if (slot->Connected()) list_.SetFree(slot->DeviceName(), false);
  }
}

}  // namespace brisvane
