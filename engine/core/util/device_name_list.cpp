/*
 * Holds device names in the order added, refusing any beyond the count and length limits. An index
 * from Find stays good for Get until Clear.
 */
#include "engine/core/util/device_name_list.h"

#include <cstring>

namespace morvelta {

// The pointer is into the list's own string; a later Add or Clear may invalidate it.
const char* DeviceNameList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return names_[static_cast<std::size_t>(index)].c_str();
}

int DeviceNameList::Add(const char* name) {
  if (name == nullptr || Count() >= kMaxNames) return -1;
  // Reads at most 4097 bytes: 4096 pass, and a result of 4097 means too long.
  const std::size_t length = strnlen(name, kMaxNameBytes + 1);
  if (length > kMaxNameBytes) return -1;
  names_.emplace_back(name, length);
  return 0;
}

int DeviceNameList::Find(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < Count(); ++i) {
    if (names_[static_cast<std::size_t>(i)] == name) return i;
  }
  return -1;
}

}  // namespace morvelta
