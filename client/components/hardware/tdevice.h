#pragma once

// TDevice: one entry of a device list: the device's name and whether no slot of its
// collection uses it.

#include <string>

namespace brisvane {

// The first entry of every device list, and the device of a slot that has none.
inline constexpr char kNoDeviceName[] = "None";

struct TDevice {
  std::string Name;
  bool Free = true;
};

}  // namespace brisvane
