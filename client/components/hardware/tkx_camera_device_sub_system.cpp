/*
 * Fills the camera list from the engine, makes camera slots that start with the hardware
 * component's current core, and passes saturation changes on.
 */
#include "client/components/hardware/tkx_camera_device_sub_system.h"

#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_hard_ware.h"

namespace brisvane {

void TKXCameraDeviceSubSystem::Refresh() {
  ICore* core = HardWare().Core();
  kx::Variant list;
  if (core != nullptr) {
    core->Process(kOpExecute, "Sender\\VideoCaptureDevices\\VideoCaptureList", &list);
    // Drops whatever the execute request left, so that it cannot pass for the list if the read
    // writes nothing.
    list.Clear();
    core->Process(kOpGet, "Sender\\VideoCaptureDevices\\VideoCaptureList", &list);
  }
  LoadDevices(list);
}

TKXCameraDevice& TKXCameraDeviceSubSystem::Add(const std::string& name, TCameraType type) {
  auto& slot = AddItem(std::make_unique<TKXCameraDevice>(*this, name, type));
  // A slot made after the hardware component got its core would otherwise keep a null one.
  slot.SetCore(HardWare().Core());
  return slot;
}

void TKXCameraDeviceSubSystem::SetSaturation(int value) {
  if (value == saturation_) return;
  saturation_ = value;
  if (ICore* core = HardWare().Core()) core->SetSaturation(value);
}

}  // namespace brisvane
