#include "client/components/media/twave_player.h"

namespace brisvane {

TWavePlayer::~TWavePlayer() { Stop(); }

void TWavePlayer::Play() {
  // An empty or unreadable image only stops the sound playing.
  const bool played = channel_.Play(sound_, loop_, wait_to_stop_);
  active_ = played && loop_;
}

void TWavePlayer::Stop() {
  active_ = false;
  channel_.Stop();
}

void TWavePlayer::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Play();
  } else {
    Stop();
  }
}

}  // namespace brisvane
