#pragma once

// An echo control that records what the recorder and the players hand it, and can change the
// near blocks it is given (to show they are processed before the encoder).

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "engine/core/process/echo_control_interface.h"

namespace morvelta::test {

class SpyEchoControl : public EchoControlInterface {
 public:
  struct Block {
    std::vector<int16_t> samples;
    int64_t time;  // capture time (near) or delay (far)
  };

  void Open(int32_t samples, int32_t ms) override {
    std::lock_guard lock(mutex_);
    opens_.push_back({samples, ms});
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  void PutFarEnd(std::span<int16_t> samples, int32_t delay_ms) override {
    std::lock_guard lock(mutex_);
    far_.push_back({std::vector<int16_t>(samples.begin(), samples.end()), delay_ms});
  }
  void ProcessNearEnd(std::span<int16_t> samples, uint32_t now_ms) override {
    std::lock_guard lock(mutex_);
    near_.push_back({std::vector<int16_t>(samples.begin(), samples.end()), now_ms});
    if (silence_near_) std::fill(samples.begin(), samples.end(), int16_t{0});
  }

  void set_silence_near(bool on) { silence_near_ = on; }
  std::vector<Block> near() const {
    std::lock_guard lock(mutex_);
    return near_;
  }
  std::vector<Block> far() const {
    std::lock_guard lock(mutex_);
    return far_;
  }
  std::vector<std::pair<int32_t, int32_t>> opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Block> near_;
  std::vector<Block> far_;
  std::vector<std::pair<int32_t, int32_t>> opens_;
  int closes_ = 0;
  bool silence_near_ = false;
};

}  // namespace morvelta::test
