#pragma once

// A stream channel in memory for the sender and receiver tests: what is sent is kept (and can
// be read back with Receive), chosen calls answer a scripted failure, and the tests wait for
// what they expect with a bounded wait. Thread-safe: the stream thread sends while the test
// looks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/media/stream/media_channel.h"
#include "platform/sys/event.h"

namespace morvelta::testing {

struct ChannelFrame {
  uint8_t track = 0;
  std::vector<uint8_t> bytes;
};

class MemoryChannel final : public MediaChannel {
 public:
  MemoryChannel() = default;
  ~MemoryChannel() override;

  int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) override;
  int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) override;
  kx::WaitHandle GetWaitHandle() const override;
  void Reset() override;

  // The next Send calls answer these (-1, -2, -3) without keeping anything; -2 uses up the
  // budget.
  void ScriptSends(std::vector<int> answers);
  // A frame for Receive.
  void Feed(uint8_t track, std::vector<uint8_t> bytes);

  std::vector<ChannelFrame> sent() const;
  // Calls of Send, kept or not.
  int send_calls() const;
  int resets() const { return resets_.load(); }
  // Waits (bounded) until `done` holds for what was sent.
  bool WaitForSent(const std::function<bool(const std::vector<ChannelFrame>&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits (bounded) until Send has been called `calls` times.
  bool WaitForSendCalls(int calls,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Set when the channel is deleted (its owner let go of it).
  void set_deleted_flag(std::atomic<bool>* flag) { deleted_ = flag; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ChannelFrame> sent_;
  std::deque<int> scripted_;
  std::deque<ChannelFrame> incoming_;
  int send_calls_ = 0;
  std::atomic<int> resets_{0};
  mutable kx::Event readable_{kx::Event::Mode::kManualReset, false};
  std::atomic<bool>* deleted_ = nullptr;
};

}  // namespace morvelta::testing
