#pragma once

// TKXMicrophoneDeviceSubSystem: the microphone slots and the engine's list of microphones.
//
// Threads: the main thread.

#include <memory>
#include <string>

#include "client/components/hardware/tkx_device_sub_system.h"
#include "client/components/hardware/tkx_microphone_device.h"

namespace brisvane {

class TKXMicrophoneDeviceSubSystem : public TKXDeviceSubSystem {
 public:
  using TKXDeviceSubSystem::TKXDeviceSubSystem;

  // "Sender\AudioCaptureDevices\AudioCaptureList", executed, then read.
  void Refresh() override;
  TKXMicrophoneDevice& Add(const std::string& name);
  TKXMicrophoneDevice& Items(size_t index) const {
    return static_cast<TKXMicrophoneDevice&>(TKXDeviceSubSystem::Items(index));
  }
};

}  // namespace brisvane
