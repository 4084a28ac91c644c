/*
 * Keeps a locked list of microphone names and turns a name into a device number. An execute
 * command refills the list from the audio backend, a get copies it out as an array, and DeviceId
 * searches it under the same mutex.
 */
#include "engine/media/audio/capture/audio_capture_devices.h"

#include <vector>

#include "platform/audio/wave_devices.h"

namespace morvelta {
namespace {

constexpr char kAudioCaptureList[] = "AudioCaptureList";

}  // namespace

AudioCaptureDevices::AudioCaptureDevices(EngineNode* parent, kx::AudioBackend& backend)
    : EngineNode(kNodeName, parent, nullptr, /*own_key=*/false), backend_(backend) {}

int AudioCaptureDevices::Refresh() {
  std::vector<std::string> names;
  // Names are gathered into a local vector before the lock, so a failure keeps the old list and
  // readers do not wait for the device query.
  if (!kx::WaveDevices::Names(backend_, kx::AudioDirection::kCapture, &names)) return -1;
  std::lock_guard lock(mutex_);
  MutableNames().Clear();
  for (const std::string& name : names) MutableNames().Add(name.c_str());
  return 0;
}

int AudioCaptureDevices::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr || std::string_view(command) != kAudioCaptureList) {
    return kNodeUnknownCommand;
  }
  switch (op) {
    case kOpGet: {
      if (value == nullptr) return kNodeBadArgument;
      kx::VariantArray names;
      std::lock_guard lock(mutex_);
      for (int i = 0; i < Names().Count(); ++i) names.push_back(kx::Variant::Bstr(Names().Get(i)));
      value->SetArray(std::move(names));
      return kNodeDone;
    }
    case kOpExecute:
      // Refresh locks the mutex itself; it is not recursive, so it must not be held here.
      return Refresh() == 0 ? kNodeDone : kNodeBadArgument;
    default:
      return kNodeUnknownCommand;
  }
}

int AudioCaptureDevices::DeviceId(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const int index = Names().Find(name.c_str());
  // Index 0 gives -1 and index 1 gives 0, so a listed name cannot yield kNotListed, which is -2.
  return index < 0 ? kNotListed : index - 1;
}

}  // namespace morvelta
