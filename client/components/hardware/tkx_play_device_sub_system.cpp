/*
 * Rebuilds the playback slots from the core's freshly loaded device list; without a core, only the
 * cleared list goes on to CheckSlots.
 */
#include "client/components/hardware/tkx_play_device_sub_system.h"

#include "client/components/hardware/tkx_hard_ware.h"

namespace brisvane {

void TKXPlayDeviceSubSystem::Refresh() {
  ICore* core = HardWare().Core();
  list_.Clear();
  if (core != nullptr) {
    core->LoadAudioRenderDevices();
    const std::vector<std::string>& devices = core->AudioRenderDevices();
    // The core's list starts with "None" as this one does.
    for (size_t i = 0; i < devices.size(); ++i) {
      // Only a leading kNoDeviceName is skipped, so the entry is not listed twice.
      if (i == 0 && devices[i] == kNoDeviceName) continue;
      list_.Add(devices[i]);
    }
  }
  CheckSlots();
}

TKXPlayDevice& TKXPlayDeviceSubSystem::Add(const std::string& name) {
  auto& slot = AddItem(std::make_unique<TKXPlayDevice>(*this, name));
  slot.SetCore(HardWare().Core());
  return slot;
}

}  // namespace brisvane
