#pragma once

// TKXPlayDevice: a playback slot. It adds nothing to the base slot: the playback device the
// engine plays through is the core's (TKXCore's AudioRenderDevices).
//
// Threads: the main thread.

#include <string>

#include "client/components/hardware/tkx_device.h"

namespace brisvane {

class TKXPlayDevice : public TKXDevice {
 public:
  TKXPlayDevice(TKXDeviceSubSystem& collection, std::string name)
      : TKXDevice(collection, std::move(name)) {}
};

}  // namespace brisvane
