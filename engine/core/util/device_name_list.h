#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvelta {

// The names of the capture or playback devices a device list found, in the order found.
// Names are UTF-8; the list copies them. Owned by one DeviceList and used on its thread.
class DeviceNameList {
 public:
  static constexpr int kMaxNames = 128;
  // Device names are short; anything longer than this did not come from a sane driver.
  static constexpr std::size_t kMaxNameBytes = 4096;

  int Count() const { return static_cast<int>(names_.size()); }
  // Null outside 0..Count()-1.
  const char* Get(int index) const;
  // 0, or -1 for a null or over-long name or when kMaxNames names are held.
  int Add(const char* name);
  // The index of the first name equal byte for byte, or -1.
  int Find(const char* name) const;
  // Names from the system's 8-bit code page: that code page is UTF-8 here.
  int AddAnsi(const char* name) { return Add(name); }
  int FindAnsi(const char* name) const { return Find(name); }
  void Clear() { names_.clear(); }

 private:
  std::vector<std::string> names_;
};

}  // namespace morvelta
