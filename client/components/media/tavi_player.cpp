/*
 * Binds one AVI file to at most one playback thread at a time. Start stops what runs, rewinds the
 * file if an earlier playback has read it, marks the player running and hands the new thread
 * pointers into the player; Stop joins that thread before the file is touched again.
 */
#include "client/components/media/tavi_player.h"

#include "platform/sys/system_clock.h"

namespace brisvane {

TAVIPlayer::TAVIPlayer()
    : own_tick_(std::make_unique<TimedPlaybackTick>()),
      clock_(kx::SystemClock::Get()),
      tick_(*own_tick_) {}

TAVIPlayer::TAVIPlayer(const kx::Clock& clock, PlaybackTick& tick) : clock_(clock), tick_(tick) {}

TAVIPlayer::~TAVIPlayer() { Stop(); }

void TAVIPlayer::SetName(const std::string& name) {
  if (name == name_) return;
  Stop();
  file_.Close();
  name_ = name;
  if (!name_.empty()) file_.Open(name_);
  read_ = false;
}

bool TAVIPlayer::Start() {
  Stop();
  // A freshly opened file already stands at its start, so Rewind is needed just after a playback
  // has read it.
  if (!file_.Opened() || (read_ && !file_.Rewind())) return false;
  read_ = true;
  // Running before the thread exists: a Name or Stop right after Start finds it.
  running_.store(true, std::memory_order_release);
  tick_.Reset();
  TAVIPlayerThread::Setup setup;
  setup.file = &file_;
  setup.clock = &clock_;
  setup.tick = &tick_;
  setup.play_type = &play_type_;
  setup.on_video = OnVideoData;
  setup.on_audio = OnAudioData;
  setup.on_end = [this] { running_.store(false, std::memory_order_release); };
  thread_ = std::make_unique<TAVIPlayerThread>(std::move(setup));
  return true;
}

void TAVIPlayer::Stop() {
  if (!thread_) return;
  thread_->Stop();
  thread_->Join();
  thread_.reset();
  running_.store(false, std::memory_order_release);
}

}  // namespace brisvane
