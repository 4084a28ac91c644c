/*
 * Runs the playback loop: a tick delivers at most one audio block and one video sample, chosen by
 * comparing stream times with the clock, then tests both streams for their end. p counts the
 * sample frames delivered since the last start, and start_ms is taken again on each cyclic
 * restart.
 */
#include "client/components/media/tavi_player_thread.h"

#include <vector>

namespace brisvane {
namespace {

constexpr int64_t kAudioLeadMs = 500;

}  // namespace

TAVIPlayerThread::TAVIPlayerThread(Setup setup) : setup_(std::move(setup)) {
  thread_ = std::thread([this] { Execute(); });
}

TAVIPlayerThread::~TAVIPlayerThread() {
  Stop();
  Join();
}

void TAVIPlayerThread::Stop() {
  // Set before Wake, so a loop woken from Wait sees the flag and leaves.
  stop_.store(true, std::memory_order_release);
  setup_.tick->Wake();
}

void TAVIPlayerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TAVIPlayerThread::Execute() {
  TAVIFile& file = *setup_.file;
  const kx::Clock& clock = *setup_.clock;
  int64_t start_ms = clock.Now().count();
  int64_t p = 0;
  std::vector<uint8_t> block;
  std::vector<uint8_t> sample;
  bool audio_ended = false;
  for (;;) {
    setup_.tick->Wait();
    if (stop_.load(std::memory_order_acquire)) break;
    const int64_t now = clock.Now().count() - start_ms;
    int64_t video_ms = 0;
    const bool video_left = file.NextVideoTimeMs(&video_ms);
    const int64_t a = now - file.AudioTimeMs(p) + kAudioLeadMs;
    const int64_t v = now - video_ms;
    uint32_t frames = 0;
    // With now 1000 and p at 1400 ms, a is 100; a sample due at 850 gives v = 150, so the late
    // video goes first and the audio waits for a later tick.
    if (!audio_ended && a >= 0 && (!video_left || v < a) && file.ReadAudio(&block, &frames)) {
      if (setup_.on_audio) setup_.on_audio(block.data(), static_cast<uint32_t>(block.size()));
      p += frames;
    }
    if (video_left && v >= 0 && file.ReadVideo(&sample)) {
      if (setup_.on_video) setup_.on_video(sample.data(), static_cast<uint32_t>(sample.size()));
    }
    // A stream has ended once its position is at its end.
    audio_ended = !file.AudioLeft();
    const bool video_ended = !file.NextVideoTimeMs(&video_ms);
    if (setup_.play_type->load(std::memory_order_relaxed) == ptCyclic) {
      if (video_ended) {
        if (!file.Rewind()) break;
        p = 0;
        audio_ended = false;
        start_ms = clock.Now().count();
      }
    } else if (video_ended && audio_ended) {
      break;
    }
  }
  if (setup_.on_end) setup_.on_end();
  setup_.tick->Ended();
}

}  // namespace brisvane
