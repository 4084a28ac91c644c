#pragma once

// TAVIPlayer: plays an AVI file (TAVIFile) in real time on a playback thread of its own
// (TAVIPlayerThread), handing its video samples and audio blocks to OnVideoData and
// OnAudioData on that thread. Cyclic playback starts again at the end of the video stream;
// linear playback ends with both streams.
//
// Start while a playback runs stops and joins it first; the player counts as running from
// Start until the thread has ended. Name (which reopens the file), Stop and destruction stop
// and join a running playback before they touch the file.
//
// Threads: the owner's thread (the main thread) for every member; the events on the playback
// thread. The events and the file name are set while nothing plays.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/components/media/playback_tick.h"
#include "client/components/media/tavi_file.h"
#include "client/components/media/tavi_player_thread.h"
#include "platform/sys/clock.h"

namespace brisvane {

class TAVIPlayer {
 public:
  // The system clock and 10 ms of real time per tick, unless the test gives its own (both
  // outlive the player).
  TAVIPlayer();
  TAVIPlayer(const kx::Clock& clock, PlaybackTick& tick);
  ~TAVIPlayer();
  TAVIPlayer(const TAVIPlayer&) = delete;
  TAVIPlayer& operator=(const TAVIPlayer&) = delete;

  const std::string& Name() const { return name_; }
  // When it differs: stops a playback, closes the file and opens the new one.
  void SetName(const std::string& name);
  bool Opened() const { return file_.Opened(); }
  TPlayType PlayType() const { return play_type_.load(); }
  void SetPlayType(TPlayType type) { play_type_.store(type); }

  // Stops a running playback, then plays the open file from its start. False when no file is
  // open.
  bool Start();
  // Stops a running playback and waits for its thread.
  void Stop();
  // From Start until the playback thread has ended.
  bool Running() const { return running_.load(std::memory_order_acquire); }

  // The video format of the open file (all zero when none).
  const std::array<uint8_t, kBitmapHeaderBytes>& GetVideoFormat() const {
    return file_.VideoFormat();
  }

  TVideoDataEvent OnVideoData;
  TAudioDataEvent OnAudioData;

 private:
  std::unique_ptr<TimedPlaybackTick> own_tick_;
  const kx::Clock& clock_;
  PlaybackTick& tick_;
  std::string name_;
  TAVIFile file_;
  // A playback has read from the file since it was opened.
  bool read_ = false;
  std::atomic<TPlayType> play_type_{ptCyclic};
  std::atomic<bool> running_{false};
  std::unique_ptr<TAVIPlayerThread> thread_;
};

}  // namespace brisvane
