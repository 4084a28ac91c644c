#pragma once

// A peer's stream as a receiver reads it, scripted by the test: frames fed in order, then an
// end after which Receive fails as a closed connection does. Counts resets and tells when its
// owner deleted it. Thread-safe: the receive thread reads while the test feeds.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/media/stream/media_channel.h"
#include "platform/sys/event.h"

namespace morvelta::testing {

class ReceiveTestChannel final : public MediaChannel {
 public:
  ReceiveTestChannel() = default;
  ~ReceiveTestChannel() override;

  int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) override;
  int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) override;
  kx::WaitHandle GetWaitHandle() const override;
  void Reset() override;

  void Feed(uint8_t track, std::vector<uint8_t> bytes);
  // Once the frames fed so far are read, Receive answers -1.
  void End();

  int resets() const { return resets_.load(); }
  void set_deleted_flag(std::atomic<bool>* flag) { deleted_ = flag; }

 private:
  struct Frame {
    uint8_t track = 0;
    std::vector<uint8_t> bytes;
  };

  std::mutex mutex_;
  std::deque<Frame> incoming_;
  bool ended_ = false;
  std::atomic<int> resets_{0};
  mutable kx::Event readable_{kx::Event::Mode::kManualReset, false};
  std::atomic<bool>* deleted_ = nullptr;
};

}  // namespace morvelta::testing
