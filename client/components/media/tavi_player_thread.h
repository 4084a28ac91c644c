#pragma once

// TAVIPlayerThread: one playback of a TAVIFile on a thread of its own. Every tick, with now the
// clock's time since the start, the audio lag a = now - time(p) + 500 and the video lag
// v = now - time(n):
//   - when a >= 0 and v < a: the audio block at p goes to OnAudioData and p advances (the
//     audio runs up to 500 ms ahead of the clock);
//   - when v >= 0: video sample n goes to OnVideoData and n advances;
//   - cyclic: at the end of the video stream both streams start again with the clock;
//   - linear: a stream that has ended delivers nothing more; the playback ends with both.
// It also ends when asked to stop. The events run on this thread.
//
// Threads: made, stopped and joined by the player's thread; Execute on its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "client/components/media/playback_tick.h"
#include "client/components/media/tavi_file.h"
#include "platform/sys/clock.h"

namespace brisvane {

enum TPlayType : uint8_t { ptCyclic = 0, ptLinear = 1 };

// A video sample or an audio block and its length in bytes, valid during the call.
using TVideoDataEvent = std::function<void(const uint8_t* data, uint32_t size)>;
using TAudioDataEvent = std::function<void(const uint8_t* data, uint32_t size)>;

class TAVIPlayerThread {
 public:
  struct Setup {
    TAVIFile* file = nullptr;
    const kx::Clock* clock = nullptr;
    PlaybackTick* tick = nullptr;
    const std::atomic<TPlayType>* play_type = nullptr;
    TVideoDataEvent on_video;
    TAudioDataEvent on_audio;
    // Called last on the thread.
    std::function<void()> on_end;
  };

  // Starts at once.
  explicit TAVIPlayerThread(Setup setup);
  // Stops and joins.
  ~TAVIPlayerThread();
  TAVIPlayerThread(const TAVIPlayerThread&) = delete;
  TAVIPlayerThread& operator=(const TAVIPlayerThread&) = delete;

  // Asks the thread to end; Join waits for it.
  void Stop();
  void Join();

 private:
  void Execute();

  Setup setup_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace brisvane
