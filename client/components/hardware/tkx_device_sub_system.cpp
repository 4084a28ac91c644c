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
    const int index = list_.IndexOf(slot->DeviceName());
    if (index < 0) {
      slot->SetDeviceName(kNoDeviceName);
    } else {
      list_.SetFree(slot->DeviceName(), !slot->Connected());
    }
  }
}

}  // namespace brisvane
