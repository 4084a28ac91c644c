/*
 * Holds a stream's start format, its message window and its statistics. ResetStats makes the
 * statistics idle, the first CountTransfer or MarkAlive makes them transferring, and EndStats
 * closes them until the next reset. The values are separate atomics, so the order of the stores is
 * what keeps a reader from pairing a running state with an unset last time.
 */
#include "engine/media/stream/stream_node.h"

namespace morvelta {

StreamNode::StreamNode(const char* name, EngineNode* parent, const kx::Clock& clock)
    : EngineNode(name, parent, nullptr, /*own_key=*/false), clock_(clock) {}

StreamNode::~StreamNode() = default;

MediaFormat StreamNode::DefaultStartFormat() {
  MediaFormat format;
  format.record_bytes = MediaFormat::kRecordBytes;
  format.video_height = 240;
  format.video_width = 320;
  format.video_fourcc = kFourCcXc02;
  format.audio_rate_hz = 8000;
  format.audio_tag = kAudioTagGsm610;
  format.audio_block_bytes = 1920;
  return format;
}

TransferStats StreamNode::GetTransferStats() const {
  TransferStats stats;
  stats.bytes = stats_bytes_.load(std::memory_order_acquire);
  // The state first: a stream that went on marked its last time before it left idle. One
  // that never did has no last time, and was connected for no time at all.
  const uint32_t state = stats_state_.load(std::memory_order_acquire);
  if (state != kStatsIdle) {
    // A start at 10000 and a last mark at 12500 give 2500 ms; the time since the last mark is not
    // counted.
    stats.connected_ms = kx::ElapsedMs(stats_last_ms_.load(std::memory_order_acquire),
                                       stats_start_ms_.load(std::memory_order_acquire));
  }
  stats.ended = state == kStatsEnded;
  return stats;
}

void StreamNode::SetHostWindow(const KXWindow* window) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  // A window without a post function counts as none, so PostToHost has no null function to call.
  has_host_window_ = window != nullptr && window->post != nullptr;
  host_window_ = has_host_window_ ? *window : KXWindow{};
}

// Posts under the lock, so once SetHostWindow returns the old window gets nothing more. The post
// function must not call back into either method on this node, as the mutex is not recursive.
bool StreamNode::PostToHost(uintptr_t kind, intptr_t payload) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (!has_host_window_) return false;
  host_window_.post(host_window_.user, WM_KX_MEDIA, kind, payload);
  return true;
}

void StreamNode::ResetStats() {
  // Idle goes first, so a reader that sees it reports no connected time while the rest is being
  // reset.
  stats_state_.store(kStatsIdle, std::memory_order_release);
  stats_bytes_.store(0, std::memory_order_release);
  stats_start_ms_.store(clock_.NowMs(), std::memory_order_release);
  stats_last_ms_.store(0, std::memory_order_release);
}

void StreamNode::CountTransfer(uint32_t bytes, uint32_t now_ms) {
  stats_bytes_.fetch_add(bytes, std::memory_order_acq_rel);
  MarkAlive(now_ms);
}

void StreamNode::MarkAlive(uint32_t now_ms) {
  uint32_t state = stats_state_.load(std::memory_order_acquire);
  if (state == kStatsEnded) return;
  stats_last_ms_.store(now_ms, std::memory_order_release);
  // An exchange and not a plain store: if EndStats comes in after the load, the ended state stays.
  stats_state_.compare_exchange_strong(state, kStatsTransferring, std::memory_order_acq_rel);
}

void StreamNode::EndStats() {
  // Only a transferring stream can end; an idle one stays idle.
  uint32_t state = kStatsTransferring;
  stats_state_.compare_exchange_strong(state, kStatsEnded, std::memory_order_acq_rel);
}

}  // namespace morvelta
