#pragma once

// TKXPlayDeviceSubSystem: the playback slots; its list is the core's playback devices.
//
// Threads: the main thread.

#include <memory>
#include <string>

#include "client/components/hardware/tkx_device_sub_system.h"
#include "client/components/hardware/tkx_play_device.h"

namespace brisvane {

class TKXPlayDeviceSubSystem : public TKXDeviceSubSystem {
 public:
  using TKXDeviceSubSystem::TKXDeviceSubSystem;

  // The core reloads its playback devices; this list follows them.
  void Refresh() override;
  TKXPlayDevice& Add(const std::string& name);
  TKXPlayDevice& Items(size_t index) const {
    return static_cast<TKXPlayDevice&>(TKXDeviceSubSystem::Items(index));
  }
};

}  // namespace brisvane
