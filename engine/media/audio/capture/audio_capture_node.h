#pragma once

// AudioCaptureNode: the node "AudioCapture" of a microphone source: its recorder and the
// commands that choose the device ("Connect", "Disconnect", "CurrentCapture"), start and stop
// it ("Start", "Stop", also broadcast by the sender), and read its level and set its gain
// ("MicrophoneLevel", "MicrophoneVolume"). "DeviceName" and "Volume" live in the source's key:
// read at creation, written at destruction.
//
// Threads: commands come from the application's thread and from the send thread (the
// sender's broadcasts); the recorder's lock serialises them with reads. The stored name and
// format belong to the command path, which the sender keeps to one thread at a time.

#include <string>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/process/echo_control_interface.h"
#include "engine/media/audio/capture/audio_recorder.h"
#include "platform/audio/audio_backend.h"

namespace morvelta {

class AudioCaptureDevices;

class AudioCaptureNode final : public EngineNode {
 public:
  static constexpr char kNodeName[] = "AudioCapture";

  AudioCaptureNode(EngineNode* source, AudioCaptureDevices* devices, const MediaFormat& format,
                   kx::AudioBackend& backend, EchoControlInterface& echo);
  ~AudioCaptureNode() override;

  int OnCommand(int op, const char* command, kx::Variant* value) override;
  bool IsKind(int kind) const override { return kind == kKindAudioCapture; }

  AudioRecorder& recorder() { return recorder_; }
  const std::string& device_name() const { return device_name_; }

 private:
  // The identifier of the stored name, or AudioCaptureDevices::kNotListed.
  int StoredDeviceId() const;

  AudioCaptureDevices* devices_;
  MediaFormat format_;
  std::string device_name_;
  AudioRecorder recorder_;
};

}  // namespace morvelta
