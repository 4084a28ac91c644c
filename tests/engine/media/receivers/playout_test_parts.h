// The parts a playout queue is given, scripted for tests: the audio delay and a sink that
// records what was shown and when.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "engine/media/receivers/playout/audio_delay_source.h"
#include "engine/media/receivers/playout/playout_sink.h"
#include "platform/sys/clock.h"

namespace morvelta::test {

class ScriptedAudioDelay final : public AudioDelaySource {
 public:
  int32_t QueuedMs() const override { return queued_ms.load(); }
  std::atomic<int32_t> queued_ms{0};
};

class RecordingSink final : public PlayoutSink {
 public:
  explicit RecordingSink(const kx::Clock& clock) : clock_(clock) {}

  void Show(std::span<const uint8_t> frame) override {
    std::lock_guard lock(lock_);
    frames_.emplace_back(frame.begin(), frame.end());
    shown_at_ms_.push_back(clock_.NowMs());
  }

  std::vector<std::vector<uint8_t>> frames() const {
    std::lock_guard lock(lock_);
    return frames_;
  }
  std::vector<uint32_t> shown_at_ms() const {
    std::lock_guard lock(lock_);
    return shown_at_ms_;
  }

 private:
  const kx::Clock& clock_;
  mutable std::mutex lock_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<uint32_t> shown_at_ms_;
};

}  // namespace morvelta::test
