#pragma once

// AudioCaptureDevices: the node "AudioCaptureDevices" under the sender: the list of the
// machine's microphones ("Default" first), refreshed on "AudioCaptureList" execute and read
// by "AudioCaptureList" get. A device is addressed by its name; its identifier is its index in
// the list minus one.
//
// Threads: commands come from the application's thread; DeviceId is also called by the capture
// nodes on the send thread (the sender's "Start" broadcast), so the list is guarded.

#include <mutex>
#include <string>

#include "engine/core/node/engine_node.h"
#include "engine/core/util/device_list.h"
#include "platform/audio/audio_backend.h"

namespace morvelta {

class AudioCaptureDevices final : public EngineNode, public DeviceList {
 public:
  static constexpr char kNodeName[] = "AudioCaptureDevices";
  // DeviceId's answer for a name the list does not hold.
  static constexpr int kNotListed = -2;

  AudioCaptureDevices(EngineNode* parent, kx::AudioBackend& backend);

  // 0, or -1 (the list kept) when the machine has no microphone.
  int Refresh() override;
  int OnCommand(int op, const char* command, kx::Variant* value) override;

  // The device identifier of a listed name, or kNotListed.
  int DeviceId(const std::string& name) const;

 private:
  kx::AudioBackend& backend_;
  mutable std::mutex mutex_;
};

}  // namespace morvelta
