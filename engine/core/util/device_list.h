#pragma once

#include "engine/core/util/device_name_list.h"

namespace morvelta {

// A list of the system's devices of one kind (cameras, microphones, speakers). The
// concrete lists fill the names from their backend in Refresh; owned and used on the
// thread of the node that holds it.
class DeviceList {
 public:
  DeviceList() = default;
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  virtual ~DeviceList();

  // Re-reads the devices from the system: 0, or -1 when they cannot be enumerated.
  virtual int Refresh() = 0;

  const DeviceNameList& Names() const { return names_; }

 protected:
  DeviceNameList& MutableNames() { return names_; }

 private:
  DeviceNameList names_;
};

}  // namespace morvelta
