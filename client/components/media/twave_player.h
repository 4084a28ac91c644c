#pragma once

// TWavePlayer: plays a WAVE image that the program holds in memory (the main window's ring,
// wait, busy and echo sounds) through a SoundChannel: once, once while the caller waits
// (WaitToStop), or in a loop until Stop. One sound plays at a time in the process, so Play
// stops the current sound first and StopOthers changes nothing.
//
// Active is True only while a loop plays (a single sound leaves it False); writing it plays or
// stops.
//
// Threads: the owner's thread (the main thread in the program).

#include <cstdint>
#include <vector>

#include "client/components/media/sound_channel.h"

namespace brisvane {

class TWavePlayer {
 public:
  // `channel` outlives the player.
  explicit TWavePlayer(SoundChannel& channel = SoundChannel::Default()) : channel_(channel) {}
  // Stops the sound.
  ~TWavePlayer();
  TWavePlayer(const TWavePlayer&) = delete;
  TWavePlayer& operator=(const TWavePlayer&) = delete;

  void Play();
  void Stop();

  bool Active() const { return active_; }
  void SetActive(bool value);
  bool StopOthers() const { return stop_others_; }
  void SetStopOthers(bool value) { stop_others_ = value; }
  bool WaitToStop() const { return wait_to_stop_; }
  void SetWaitToStop(bool value) { wait_to_stop_ = value; }
  bool Loop() const { return loop_; }
  void SetLoop(bool value) { loop_ = value; }
  // The WAVE image.
  const std::vector<uint8_t>& Sound() const { return sound_; }
  void SetSound(std::vector<uint8_t> image) { sound_ = std::move(image); }

 private:
  SoundChannel& channel_;
  std::vector<uint8_t> sound_;
  bool active_ = false;
  bool stop_others_ = false;
  bool wait_to_stop_ = false;
  bool loop_ = false;
};

}  // namespace brisvane
