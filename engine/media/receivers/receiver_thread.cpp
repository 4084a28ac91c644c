// The receive thread of ReceiverNode.
#include <pthread.h>

#include <algorithm>
#include <span>
#include <vector>

#include "engine/media/receivers/playout/player_audio_delay.h"
#include "engine/media/receivers/playout/video_playout_queue.h"
#include "engine/media/receivers/received_packet_handler.h"
#include "engine/media/receivers/receiver_node.h"
#include "engine/media/receivers/receivers_constants.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// Entries of the receive thread's wait, in priority order.
enum ReceiveWait : int { kWaitStop = 0, kWaitAudioBlock = 1, kWaitChannel = 2 };

}  // namespace

uint32_t ReceiverNode::Run(void* /*param*/) {
  pthread_setname_np(pthread_self(), "kx-receive");
  bool stopped = false;
  {
    std::vector<uint8_t> buffer(kReceiveBufferBytes);
    AudioPlayer& player = render_audio_->player();
    PlayerAudioDelay delay(player);
    VideoPlayoutParts parts;
    parts.decoder = decoder_.is_open() ? &decoder_ : nullptr;
    parts.audio = audio_on() ? &delay : nullptr;
    parts.sink = sink_.get();
    parts.ask_key_frame = [this] { signals_.ask_key_frame.Set(); };
    parts.next_frame_changed = [this] { scheduler_.Wake(); };
    VideoPlayoutQueue queue(clock_, std::move(parts));
    const int index = scheduler_.Register(&queue);

    ReceivedPacketTargets targets;
    targets.play_audio = [this, &player](std::span<const uint8_t> packet) {
      if (audio_on()) player.Play(packet.data(), packet.size());
    };
    targets.video = &queue;
    ReceivedPacketHandler handler(name(), settings_, signals_, std::move(targets));

    MediaChannel& channel = *channel_;
    const kx::WaitHandle waits[] = {kx::WaitHandle::Of(stop_event()),
                                    kx::WaitHandle::Of(player.block_event()),
                                    channel.GetWaitHandle()};
    window_bytes_ = 0;
    window_start_ms_ = clock_.NowMs();
    // The first pass reads as if the channel had fired.
    bool read = true;
    uint32_t last_read_ms = clock_.NowMs();
    for (;;) {
      if (read) {
        last_read_ms = clock_.NowMs();
        uint8_t track = 0;
        uint32_t budget_ms = 0;
        const int n =
            channel.Receive(buffer.data(), static_cast<int>(buffer.size()), &track, &budget_ms);
        if (n == -1) break;
        if (n >= 0) {
          const uint32_t now = clock_.NowMs();
          window_bytes_ += n;
          CountTransfer(static_cast<uint32_t>(n), now);
          const uint32_t elapsed = kx::ElapsedMs(now, window_start_ms_);
          if (elapsed > kReceiveRateWindowMs) {
            set_current_rate(static_cast<int32_t>(window_bytes_ * 1000 / elapsed));
            window_bytes_ = 0;
            window_start_ms_ = now;
          }
          // A channel answers a longer payload's length but copies only what fits.
          const size_t length = std::min(static_cast<size_t>(n), buffer.size());
          handler.Handle(track, std::span<const uint8_t>(buffer.data(), length));
        }
      }
      const int woken = kx::WaitAny(waits, nullptr, kReceiveWaitMs);
      if (woken == kWaitStop) {
        stopped = true;
        break;
      }
      if (woken == kWaitAudioBlock) player.Fill();
      if (woken == kx::kWaitFailed) break;
      // A silent channel is read now and then as well: its silence is what ends it.
      read = woken == kWaitChannel || kx::ElapsedMs(clock_.NowMs(), last_read_ms) >= kReceiveWaitMs;
    }

    channel.Reset();
    // After this no tick reaches the queue, which goes with this scope.
    scheduler_.Unregister(index);
  }
  if (!stopped) PostStreamEnded();
  if (sink_ != nullptr) sink_->ApplyPendingWindow();
  EndStats();
  set_active(false);
  done_event().Set();
  return 0;
}

}  // namespace morvelta
