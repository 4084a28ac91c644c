#pragma once

// TKXDeviceList: the devices a collection's slots may use, in the engine's order after the
// entry "None" (always first, always free).
//
// Threads: the main thread.

#include <string>
#include <vector>

#include "client/components/hardware/tdevice.h"

namespace brisvane {

class TKXDeviceList {
 public:
  TKXDeviceList() { Clear(); }

  // Back to "None" alone.
  void Clear() { devices_.assign(1, TDevice{kNoDeviceName, true}); }
  void Add(std::string name) { devices_.push_back(TDevice{std::move(name), true}); }
  int Count() const { return static_cast<int>(devices_.size()); }
  // The first entry of that exact name; -1 when none.
  int IndexOf(const std::string& name) const {
    for (size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].Name == name) return static_cast<int>(i);
    }
    return -1;
  }
  const TDevice& operator[](int index) const { return devices_[static_cast<size_t>(index)]; }
  // A device that is not listed counts as taken; "None" stays free.
  bool IsFree(const std::string& name) const {
    const int index = IndexOf(name);
    return index >= 0 && devices_[static_cast<size_t>(index)].Free;
  }
  void SetFree(const std::string& name, bool free) {
    const int index = IndexOf(name);
    if (index > 0) devices_[static_cast<size_t>(index)].Free = free;
  }

 private:
  std::vector<TDevice> devices_;
};

}  // namespace brisvane
