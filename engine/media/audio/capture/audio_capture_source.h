#pragma once

// AudioCaptureSource: a microphone source under the sender, named by the application, with
// its own configuration key (Client\<name>). It answers no commands itself; its child
// "AudioCapture" does (AudioCaptureNode), and the device opens only on that child's "Connect"
// or "Start".
//
// Threads: Open and Close from the sender on the application's thread; GetFrame on the send
// thread while the source is open (the sender removes its wait before it closes it).

#include <memory>

#include "engine/core/process/echo_control_interface.h"
#include "engine/media/audio/capture/audio_capture_node.h"
#include "engine/media/audio/capture/audio_source.h"
#include "platform/audio/audio_backend.h"

namespace morvelta {

class AudioCaptureSource final : public AudioSource {
 public:
  AudioCaptureSource(const char* name, EngineNode* sender, kx::AudioBackend& backend,
                     EchoControlInterface& echo);
  ~AudioCaptureSource() override;

  int GetFrame(std::span<uint8_t> buffer, int* length) override;
  bool SkipFrame() override;
  kx::Event* GetWaitHandle() override;
  void Open(AudioCaptureDevices* devices, const MediaFormat& format) override;
  // Deletes the child, which saves its values and closes the recorder.
  void Close() override;

  AudioCaptureNode* capture_node() { return node_.get(); }

 private:
  kx::AudioBackend& backend_;
  EchoControlInterface& echo_;
  std::unique_ptr<AudioCaptureNode> node_;
};

}  // namespace morvelta
