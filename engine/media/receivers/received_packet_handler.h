#pragma once

// ReceivedPacketHandler: what a receive thread does with each packet it read from a peer's
// stream. Every packet goes to the media tap first (the process's callback, read once per
// packet, with the stream's name), then by its track: audio to the player while the peer's
// audio is on, video pieces to the playout queue (which asks the peer for a key frame once per
// run of failures), control packets to the sender's signals: one byte asks us for a key frame,
// two or more carry the peer's report value.
//
// Threads: the receive thread that owns it; the signals and the tap are safe from any thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/core/process/process_settings.h"
#include "engine/media/receivers/playout/video_playout_queue.h"
#include "engine/media/sender/key_frame_signals.h"

namespace morvelta {

struct ReceivedPacketTargets {
  // Plays an audio packet; it decides itself whether the peer's audio is on. Null drops audio.
  std::function<void(std::span<const uint8_t>)> play_audio;
  // The receiver's playout queue; null drops video.
  VideoPlayoutQueue* video = nullptr;
};

class ReceivedPacketHandler {
 public:
  // `stream_name` (the receiver's node name) must outlive the handler.
  ReceivedPacketHandler(const std::string& stream_name, const ProcessSettings& settings,
                        KeyFrameSignals& signals, ReceivedPacketTargets targets);

  // One packet exactly as carried: `track` is its track byte.
  void Handle(uint8_t track, std::span<const uint8_t> packet);

 private:
  void Tap(uint8_t track, std::span<const uint8_t> packet) const;
  void Control(std::span<const uint8_t> packet);

  const std::string& stream_name_;
  const ProcessSettings& settings_;
  KeyFrameSignals& signals_;
  ReceivedPacketTargets targets_;
};

}  // namespace morvelta
