/*
 * Turns text commands into calls on one recorder and keeps the chosen device by name, not by
 * number. Connect stores a name and opens its device; Start looks the name up again in the device
 * list, so a refreshed list is respected, then opens and starts the recorder. The constructor
 * loads name and gain from the configuration and the destructor saves them. A result of kNodeDone
 * means the command was handled, not that a device opened.
 */
#include "engine/media/audio/capture/audio_capture_node.h"

#include <algorithm>
#include <string_view>

#include "engine/core/config/config_values.h"
#include "engine/media/audio/capture/audio_capture_devices.h"
#include "engine/media/audio/capture/capture_constants.h"

namespace morvelta {
namespace {

// Clamped while still signed: -5 becomes 0, whereas casting first would make it a huge gain and
// clamp it to the maximum.
uint32_t ClampGain(int32_t value) {
  return static_cast<uint32_t>(std::clamp<int32_t>(value, 0, capture::kMaxGain));
}

}  // namespace

AudioCaptureNode::AudioCaptureNode(EngineNode* source, AudioCaptureDevices* devices,
                                   const MediaFormat& format, kx::AudioBackend& backend,
                                   EchoControlInterface& echo)
    : EngineNode(kNodeName, source, nullptr, /*own_key=*/false),
      devices_(devices),
      format_(format),
      recorder_(backend, echo) {
  kx::Variant name = kx::Variant::Bstr("");
  if (LoadValue(config::kAudioDeviceName, &name) == 0) {
    device_name_ = name.bstr().substr(0, capture::kMaxDeviceNameChars);
  }
  kx::Variant volume = kx::Variant::I4(static_cast<int32_t>(capture::kDefaultGain));
  int32_t gain = static_cast<int32_t>(capture::kDefaultGain);
  // When the value cannot be loaded or is not an integer, the recorder keeps the gain it was built
  // with.
  if (LoadValue(config::kAudioVolume, &volume) == 0 && volume.ReadInteger(&gain)) {
    recorder_.set_gain(ClampGain(gain));
  }
}

// Saving happens here because the gain is read from the recorder and SaveValue needs the base
// node, both of which are still whole in this body.
AudioCaptureNode::~AudioCaptureNode() {
  SaveValue(config::kAudioDeviceName, kx::Variant::Bstr(device_name_));
  SaveValue(config::kAudioVolume, kx::Variant::I4(static_cast<int32_t>(recorder_.gain())));
  recorder_.Close();
}

// A missing device list counts as a name that is not listed, so callers handle one case.
int AudioCaptureNode::StoredDeviceId() const {
  if (devices_ == nullptr) return AudioCaptureDevices::kNotListed;
  return devices_->DeviceId(device_name_);
}

int AudioCaptureNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  const std::string_view name(command);
  if (name == "Connect") {
    if (op != kOpExecute) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    if (value->type() != kx::VT_BSTR) {
      // The program's "no device".
      recorder_.Close();
      device_name_.clear();
      value->SetInt(-1);
      return kNodeDone;
    }
    // Stored before the lookup and kept even if opening fails, so a later Start tries the same
    // device again.
    device_name_ = value->bstr().substr(0, capture::kMaxDeviceNameChars);
    const int id = StoredDeviceId();
    const bool opened = id != AudioCaptureDevices::kNotListed && recorder_.Open(id, &format_);
    // Success or failure of the opening travels in value, 0 or -1.
    value->SetInt(opened ? 0 : -1);
    return kNodeDone;
  }
  if (name == "Disconnect") {
    if (op != kOpExecute) return kNodeUnknownCommand;
    recorder_.Close();
    return kNodeDone;
  }
  if (name == "CurrentCapture") {
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    value->SetBstr(device_name_);
    return kNodeDone;
  }
  if (name == "Start") {
    if (op != kOpExecute) return kNodeUnknownCommand;
    intptr_t address = 0;
    // A null or empty value is valid and leaves the address 0, which selects the node's own format
    // below; any other value must read as an address.
    if (value != nullptr && !value->IsEmpty() && !value->ReadAddress(&address)) {
      return kNodeBadArgument;
    }
    const int id = StoredDeviceId();
    // With no listed device there is nothing to record, yet the command still counts as done.
    if (id == AudioCaptureDevices::kNotListed) return kNodeDone;
    // A nonzero integer is used as a pointer, so the sender of the command must keep that
    // MediaFormat alive during the call.
    const MediaFormat* format =
        address != 0 ? reinterpret_cast<const MediaFormat*>(address) : &format_;
    if (recorder_.Open(id, format)) recorder_.Start();
    return kNodeDone;
  }
  if (name == "Stop") {
    if (op != kOpExecute) return kNodeUnknownCommand;
    recorder_.Stop();
    return kNodeDone;
  }
  if (name == "MicrophoneLevel") {
    // Execute is accepted without effect.
    if (op == kOpExecute) return kNodeDone;
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    value->SetInt(static_cast<int32_t>(recorder_.level()));
    return kNodeDone;
  }
  if (name == "MicrophoneVolume") {
    if (value == nullptr) return kNodeBadArgument;
    if (op == kOpGet) {
      value->SetInt(static_cast<int32_t>(recorder_.gain()));
      return kNodeDone;
    }
    if (op != kOpSet) return kNodeUnknownCommand;
    int32_t gain = 0;
    if (!value->ReadInteger(&gain)) return kNodeBadArgument;
    recorder_.set_gain(ClampGain(gain));
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
