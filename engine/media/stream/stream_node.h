#pragma once

// StreamNode: the common part of the sender and of each receiver: a worker thread and a node
// of the engine's tree in one object, with what both keep about their stream: the media
// flags, whether the stream runs, the window the stream's messages go to, the measured rate,
// the transfer statistics and the format the stream starts from.
//
// Threads: the flags, the rate and the statistics are atomics: the stream thread writes them,
// the program's thread reads them (and sets the wanted flags). The host window is copied
// under a lock: the program's thread replaces it while the stream thread may post.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/thread/worker_thread.h"
#include "morvelta/morvelta.h"
#include "platform/sys/clock.h"

namespace morvelta {

// What GetTransferStats reads.
struct TransferStats {
  uint32_t bytes = 0;
  uint32_t connected_ms = 0;  // last minus start; 0 while nothing went through
  bool ended = false;         // state 2
};

class StreamNode : public WorkerThread, public EngineNode {
 public:
  // Statistics states.
  static constexpr uint32_t kStatsIdle = 0;
  static constexpr uint32_t kStatsTransferring = 1;
  static constexpr uint32_t kStatsEnded = 2;

  StreamNode(const char* name, EngineNode* parent, const kx::Clock& clock);
  ~StreamNode() override;

  // The format a stream starts from: 320×240 "xc02", GSM 6.10 at 8000 Hz in 1920-byte blocks.
  static MediaFormat DefaultStartFormat();

  bool video_wanted() const { return video_wanted_.load(std::memory_order_acquire); }
  bool audio_wanted() const { return audio_wanted_.load(std::memory_order_acquire); }
  bool video_allowed() const { return video_allowed_.load(std::memory_order_acquire); }
  bool audio_allowed() const { return audio_allowed_.load(std::memory_order_acquire); }
  bool video_ready() const { return video_ready_.load(std::memory_order_acquire); }
  bool audio_ready() const { return audio_ready_.load(std::memory_order_acquire); }
  void set_video_wanted(bool on) { video_wanted_.store(on, std::memory_order_release); }
  void set_audio_wanted(bool on) { audio_wanted_.store(on, std::memory_order_release); }
  void set_video_allowed(bool on) { video_allowed_.store(on, std::memory_order_release); }
  void set_audio_allowed(bool on) { audio_allowed_.store(on, std::memory_order_release); }
  void set_video_ready(bool on) { video_ready_.store(on, std::memory_order_release); }
  void set_audio_ready(bool on) { audio_ready_.store(on, std::memory_order_release); }
  // Both wanted and allowed: the medium may be sent (or shown).
  bool video_on() const { return video_wanted() && video_allowed(); }
  bool audio_on() const { return audio_wanted() && audio_allowed(); }

  bool active() const { return active_.load(std::memory_order_acquire); }

  // Bytes per second over the last rate window.
  int32_t current_rate() const { return current_rate_.load(std::memory_order_acquire); }

  // Bytes, connected time, and whether the stream has ended.
  TransferStats GetTransferStats() const;

  const MediaFormat& start_format() const { return start_format_; }

  // The window the stream's messages go to from now on (copied; null for none).
  void SetHostWindow(const KXWindow* window);
  // Posts WM_KX_MEDIA (`kind`, `payload`) to the host window; false when there is none.
  bool PostToHost(uintptr_t kind, intptr_t payload);

 protected:
  void set_active(bool on) { active_.store(on, std::memory_order_release); }
  void set_current_rate(int32_t rate) { current_rate_.store(rate, std::memory_order_release); }

  // Statistics: a new connection (state 0, bytes 0, start now, last 0); bytes that went
  // through; a keep-alive (the stream is alive, nothing counted); the end (1 becomes 2).
  void ResetStats();
  void CountTransfer(uint32_t bytes, uint32_t now_ms);
  void MarkAlive(uint32_t now_ms);
  void EndStats();

  const kx::Clock& clock_;
  MediaFormat start_format_ = DefaultStartFormat();

 private:
  std::atomic<bool> video_wanted_{false};
  std::atomic<bool> audio_wanted_{false};
  std::atomic<bool> video_allowed_{false};
  std::atomic<bool> audio_allowed_{false};
  std::atomic<bool> video_ready_{false};
  std::atomic<bool> audio_ready_{false};
  std::atomic<bool> active_{false};
  std::mutex host_mutex_;
  KXWindow host_window_{};
  bool has_host_window_ = false;
  std::atomic<int32_t> current_rate_{0};
  std::atomic<uint32_t> stats_bytes_{0};
  std::atomic<uint32_t> stats_start_ms_{0};
  std::atomic<uint32_t> stats_last_ms_{0};
  std::atomic<uint32_t> stats_state_{kStatsIdle};
};

}  // namespace morvelta
