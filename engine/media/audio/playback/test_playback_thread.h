#pragma once

// TestPlaybackThread: plays "test.wav" (the first of the given paths that holds a usable one)
// or the built-in tone, looped, on one output device until it is stopped: ten blocks of 1,920
// bytes circulate, each refilled from the sound as soon as the device gives it back. A tail
// shorter than a block is never played. The system volume applies as to every output.
//
// Threads: started and stopped by the playback node on the application's thread; runs on its
// own; the device's completion callback counts finished blocks and wakes it.

#include <atomic>
#include <string>
#include <vector>

#include "engine/core/thread/worker_thread.h"
#include "platform/audio/audio_backend.h"

namespace morvelta {

class TestPlaybackThread final : public WorkerThread {
 public:
  // `device_index` is the index in the playback list (the device identifier plus one).
  TestPlaybackThread(kx::AudioBackend& backend, int device_index,
                     std::vector<std::string> sound_paths);
  ~TestPlaybackThread() override;

  // "test.wav" beside the program, then in the current folder.
  static std::vector<std::string> DefaultSoundPaths();

  int device_index() const { return device_index_; }

 protected:
  uint32_t Run(void* param) override;

 private:
  kx::AudioBackend& backend_;
  const int device_index_;
  const std::vector<std::string> sound_paths_;
  std::atomic<int> done_blocks_{0};
};

}  // namespace morvelta
