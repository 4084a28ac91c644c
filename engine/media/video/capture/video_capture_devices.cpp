/*
 * Keeps the camera list as three parallel sequences, names, hidden bytes and paths, where one
 * index means the same device in each. Refresh rebuilds them together under the mutex; the lookups
 * and the list command read them under the same mutex.
 */
#include "engine/media/video/capture/video_capture_devices.h"

#include <cstring>

namespace morvelta {

VideoCaptureDevices::VideoCaptureDevices(EngineNode* parent, kx::CaptureBackend& backend)
    : EngineNode(kNodeName, parent, nullptr, /*own_key=*/false), backend_(backend) {
  Refresh();
}

int VideoCaptureDevices::Refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  MutableNames().Clear();
  hidden_.clear();
  paths_.clear();
  std::vector<kx::CaptureDeviceEntry> devices;
  if (backend_.ListDevices(&devices) != 0) return -1;
  for (const kx::CaptureDeviceEntry& device : devices) {
    std::string name = device.name;
    const int listed = Names().Count();
    // The number is the count of names listed before this one, not the count of equal names.
    if (Names().Find(name.c_str()) >= 0) name += " (" + std::to_string(listed) + ")";
    // The list holds DeviceNameList::kMaxNames; later devices are left out.
    if (MutableNames().Add(name.c_str()) != 0) continue;
    hidden_.push_back(device.can_capture ? 0 : 1);
    paths_.push_back(device.path);
  }
  return 0;
}

std::string VideoCaptureDevices::GetFilter(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string wanted(name);
  const int index = Names().Find(wanted.c_str());
  if (index < 0 || static_cast<size_t>(index) >= paths_.size()) return std::string();
  return paths_[static_cast<size_t>(index)];
}

bool VideoCaptureDevices::IsHidden(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 0 && static_cast<size_t>(index) < hidden_.size() &&
         hidden_[static_cast<size_t>(index)] != 0;
}

int VideoCaptureDevices::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr || std::strcmp(command, "VideoCaptureList") != 0) {
    return kNodeUnknownCommand;
  }
  // Refresh takes the mutex itself, and std::mutex is not recursive, so this must run before the
  // lock below is taken.
  if (op == kOpExecute) return Refresh() == 0 ? kNodeDone : kNodeBadArgument;
  if (op != kOpGet) return kNodeUnknownCommand;
  if (value == nullptr) return kNodeBadArgument;
  kx::VariantArray names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < Names().Count(); ++i) {
      if (hidden_[static_cast<size_t>(i)] == 0) names.push_back(kx::Variant::Bstr(Names().Get(i)));
    }
  }
  value->SetArray(std::move(names));
  return kNodeDone;
}

}  // namespace morvelta
