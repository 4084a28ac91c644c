#pragma once

// TKXCameraDeviceSubSystem: the camera slots, the engine's list of cameras that can capture,
// and the picture saturation the engine applies.
//
// Threads: the main thread.

#include <memory>
#include <string>

#include "client/components/hardware/tcamera_type.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/components/hardware/tkx_device_sub_system.h"

namespace brisvane {

class TKXCameraDeviceSubSystem : public TKXDeviceSubSystem {
 public:
  using TKXDeviceSubSystem::TKXDeviceSubSystem;

  // "Sender\VideoCaptureDevices\VideoCaptureList", executed, then read.
  void Refresh() override;
  TKXCameraDevice& Add(const std::string& name, TCameraType type = ctRealCamera);
  TKXCameraDevice& Items(size_t index) const {
    return static_cast<TKXCameraDevice&>(TKXDeviceSubSystem::Items(index));
  }

  int Saturation() const { return saturation_; }
  // A change goes to the engine.
  void SetSaturation(int value);

 private:
  int saturation_ = 0;
};

}  // namespace brisvane
