/*
 * Fills the microphone list from the engine and makes microphone slots that start with the
 * hardware component's current core.
 */
#include "client/components/hardware/tkx_microphone_device_sub_system.h"

#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_hard_ware.h"

namespace brisvane {

void TKXMicrophoneDeviceSubSystem::Refresh() {
  ICore* core = HardWare().Core();
  kx::Variant list;
  if (core != nullptr) {
    core->Process(kOpExecute, "Sender\\AudioCaptureDevices\\AudioCaptureList", &list);
    list.Clear();
    core->Process(kOpGet, "Sender\\AudioCaptureDevices\\AudioCaptureList", &list);
  }
  // Without a core the variant is still empty, which leaves "None" alone in the list and moves the
  // slots back to it.
  LoadDevices(list);
}

TKXMicrophoneDevice& TKXMicrophoneDeviceSubSystem::Add(const std::string& name) {
  auto& slot = AddItem(std::make_unique<TKXMicrophoneDevice>(*this, name));
  slot.SetCore(HardWare().Core());
  return slot;
}

}  // namespace brisvane
