/*
 * Feeds audio from a microphone by passing each read, skip and wait request to the recorder of a
 * capture node, which exists from Open until Close.
 */
#include "engine/media/audio/capture/audio_capture_source.h"

namespace morvelta {

AudioCaptureSource::AudioCaptureSource(const char* name, EngineNode* sender,
                                       kx::AudioBackend& backend, EchoControlInterface& echo)
    : AudioSource(name, sender, nullptr, /*own_key=*/true), backend_(backend), echo_(echo) {}

AudioCaptureSource::~AudioCaptureSource() { Close(); }

int AudioCaptureSource::GetFrame(std::span<uint8_t> buffer, int* length) {
  if (node_ == nullptr || length == nullptr) return length != nullptr ? *length : 0;
  *length += node_->recorder().Read(buffer);
  return *length;
}

bool AudioCaptureSource::SkipFrame() { return node_ != nullptr && node_->recorder().Skip(); }

// The event belongs to the current recorder, so fetch it again after Open or Close.
kx::Event* AudioCaptureSource::GetWaitHandle() {
  return node_ != nullptr ? &node_->recorder().block_event() : nullptr;
}

void AudioCaptureSource::Open(AudioCaptureDevices* devices, const MediaFormat& format) {
  // The old node must go first: its destructor saves the name and gain that the new node's
  // constructor loads.
  node_.reset();
  node_ = std::make_unique<AudioCaptureNode>(this, devices, format, backend_, echo_);
  opened_ = true;
}

void AudioCaptureSource::Close() {
  node_.reset();
  opened_ = false;
}

}  // namespace morvelta
