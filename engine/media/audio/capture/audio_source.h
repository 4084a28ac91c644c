#pragma once

// AudioSource: what the sender reads encoded audio from, a microphone (AudioCaptureSource) or
// PCM the application pushes (PushedAudioSource). Both are nodes under the sender.
//
// Threads: Open and Close come from the sender on the application's thread; GetFrame,
// SkipFrame and the wait handle are used on the send thread between them.

#include <cstdint>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "platform/sys/event.h"

namespace morvelta {

class AudioCaptureDevices;

class AudioSource : public EngineNode {
 public:
  using EngineNode::EngineNode;

  // Encodes at most one ready block into `buffer` (the sender's 4096 bytes) and adds its
  // length to `*length`; returns `*length`, unchanged when nothing was ready.
  virtual int GetFrame(std::span<uint8_t> buffer, int* length) = 0;
  // Takes one ready block without encoding it, for a block the sender drops: the encoder's
  // stream then begins with the first block sent (a predictive decoder at the peer, such as
  // G.723.1's, may not recover from starting later). False when none was ready.
  virtual bool SkipFrame() = 0;
  // The event that tells blocks are ready; null while not open.
  virtual kx::Event* GetWaitHandle() = 0;
  virtual void Open(AudioCaptureDevices* devices, const MediaFormat& format) = 0;
  virtual void Close() = 0;

  bool opened() const { return opened_; }

 protected:
  bool opened_ = false;
};

}  // namespace morvelta
