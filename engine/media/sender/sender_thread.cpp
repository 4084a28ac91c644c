// The send thread of SenderNode: its loop, its handlers and the slot work.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/sender/sender_node.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

SenderNode& Self(void* owner) { return *static_cast<SenderNode*>(owner); }

// After a failed wait the loop pauses this long rather than spin.
constexpr auto kFailedWaitPause = std::chrono::milliseconds(10);

}  // namespace

// Each round closes the rate window if it is due, takes the wait list's lock, waits for one event
// and runs its handler. The lock is held through the handler, so each way out of the round has to
// release it, including the return that ends the thread.
uint32_t SenderNode::Run(void* /*param*/) {
  // Named so that the thread list (top -H, /proc, a profile) tells the media threads apart.
  pthread_setname_np(pthread_self(), "kx-send");
  window_start_ms_ = clock_.NowMs();
  for (;;) {
    const uint32_t now = clock_.NowMs();
    const uint32_t elapsed = kx::ElapsedMs(now, window_start_ms_);
    if (elapsed > sender::kRateWindowMs) {
      // Multiplied before dividing, in 64 bits, to keep precision: 200000 bytes in 5000 ms give
      // 40000 bytes per second. The check above also rules out a zero divisor.
      set_current_rate(static_cast<int32_t>(window_bytes_ * 1000 / elapsed));
      window_bytes_ = 0;
      window_start_ms_ = now;
    }
    if (!wait_list_.LockForWait(sender::kListLockWaitMs)) continue;
    const int ready = wait_list_.Wait(sender::kIdleWaitMs);
    if (ready == kx::kWaitTimeout) {
      if (active()) SendKeepAlive();
    } else if (ready >= 0) {
      // A nonzero answer ends the thread; OnStopThread gives one on purpose.
      if (wait_list_.Dispatch(ready, this) != 0) {
        wait_list_.Unlock();
        return 0;
      }
    } else if (ready == kx::kWaitFailed) {
      wait_list_.Unlock();
      std::this_thread::sleep_for(kFailedWaitPause);
      continue;
    }
    wait_list_.Unlock();
  }
}

int SenderNode::OnStopThread(void* owner, void* /*argument*/) {
  Self(owner).done_event().Set();
  return -1;
}

int SenderNode::OnStart(void* owner, void* /*argument*/) {
  Self(owner).Start();
  return 0;
}

int SenderNode::OnStop(void* owner, void* /*argument*/) {
  Self(owner).Stop();
  return 0;
}

int SenderNode::OnPeerKeyRequest(void* owner, void* /*argument*/) {
  // A plain flag is enough, since the handlers run on the send thread.
  Self(owner).force_key_ = true;
  return 0;
}

int SenderNode::OnAskKeyFrame(void* owner, void* /*argument*/) {
  const std::array<uint8_t, kControlKeyRequestBytes> request{0};
  // The control class puts the request ahead of audio and video that already wait in the queue.
  Self(owner).QueuePacket(kPacketControl, request, false, sender::kClassControl);
  return 0;
}

int SenderNode::OnEncodedFrame(void* owner, void* /*argument*/) {
  Self(owner).EncodedFrame();
  return 0;
}

int SenderNode::OnSlotReady(void* owner, void* /*argument*/) {
  Self(owner).SlotReady();
  return 0;
}

// Resets the rate state, the queue and the counters for a new stream, then starts the audio
// sources. When the stream is already active it changes nothing but still acknowledges, so that
// the waiting Connect is released.
void SenderNode::Start() {
  if (!active()) {
    force_key_ = true;
    frame_in_flight_ = false;
    video_frames_since_step_ = 0;
    audio_to_skip_ = sender::kAudioBlocksToSkip;
    counter_.Reset();
    queue_.FreeAll();
    // Starts at about half the cap: a cap of 100 gives 66, while 512 gives 272, which is limited
    // to 256.
    target_rate_.store(std::min(rate_cap_kbps_ / 2 + 16, sender::kMaxStartTargetKbps));
    // With the normal ceiling of 3000 this is 1000, or 10 frames per second.
    source_rate_ = ceiling_ / 3;
    capture_rate_.store(ceiling_ / 3);
    UpdateCaptureRate(target_rate());
    window_bytes_ = 0;
    set_current_rate(0);
    set_active(true);
    window_start_ms_ = clock_.NowMs();
    frame_number_ = 0;
    signals_.report.Clear();
    MediaFormat format = send_format();
    // The variant carries the address of a local copy, so it is valid only until the broadcast
    // returns.
    kx::Variant address = kx::Variant::IntPtr(reinterpret_cast<intptr_t>(&format));
    BroadcastToChildren(kKindAudioCapture, kOpExecute, "Start", &address);
    audio_packets_since_step_ = 0;
  }
  acknowledge_event_.Set();
}

void SenderNode::Stop() {
  if (active()) {
    set_active(false);
    slot_ready_event_.Reset();
    kx::Variant none;
    BroadcastToChildren(kKindAudioCapture, kOpExecute, "Stop", &none);
    kx::Variant zero = kx::Variant::Int(0);
    BroadcastToChildren(kKindVideoCapture, kOpSet, "CaptureFPS", &zero);
    {
      std::lock_guard<std::mutex> lock(channel_mutex_);
      channel_.reset();
    }
    std::lock_guard<std::mutex> lock(format_mutex_);
    send_format_ = start_format_;
  }
  // Acknowledged even when the stream had already ended, or a Disconnect that raced with that end
  // would wait in vain.
  acknowledge_event_.Set();
}

// Marks the packet's first byte as key frame or not and queues it in fragments. On success the
// frame stays in flight until SlotReady has sent its last fragment.
void SenderNode::EncodedFrame() {
  if (!active()) return;
  if (encoder_.output_valid()) {
    std::span<uint8_t> packet = encoder_.Packet();
    if (!packet.empty()) {
      packet[0] = encoder_.key_frame() ? 1 : 0;
      if (QueuePacket(kPacketVideo, packet, true, sender::kClassVideo) == 0) {
        // Raised only after queuing, so that all fragments of a frame carry one number; it wraps
        // from 255 to 0.
        ++frame_number_;
        return;
      }
    }
  }
  // Nothing to send for this frame: the next one starts afresh.
  force_key_ = true;
  frame_in_flight_ = false;
}

int SenderNode::QueuePacket(uint32_t type, std::span<const uint8_t> data, bool fragmented,
                            uint32_t priority) {
  if (queue_.QueuePacket(type, data, fragmented, priority, static_cast<size_t>(fragment_bytes_),
                         frame_number_) != 0) {
    return -1;
  }
  slot_ready_event_.Set();
  return 0;
}

void SenderNode::SendKeepAlive() {
  MediaChannel* channel = channel_.get();
  if (channel == nullptr) return;
  uint32_t budget = sender::kWriteBudgetMs;
  channel->Send(nullptr, 0, kPacketControl, &budget);
  MarkAlive(clock_.NowMs());
}

void SenderNode::Tap(uint32_t type, uint32_t length, const uint8_t* data) {
  const TrackSink sink = settings_.track_sink();
  if (sink.callback != nullptr) {
    sink.callback(sink.user, static_cast<int>(type), static_cast<int>(length), data, "Sender");
  }
}

// Sends at most one packet. Answers -1 when the stream cannot go on, the packet's priority class
// when its last fragment went out, and 0 otherwise, including when there is nothing to send.
int SenderNode::SendNextSlot() {
  const int index = queue_.NextSlot();
  uint32_t budget = sender::kWriteBudgetMs;
  const uint32_t start = clock_.NowMs();
  if (index < 0 || !active()) return 0;
  MediaChannel* channel = channel_.get();
  if (channel == nullptr) return -1;
  SendSlot& slot = queue_.slot(index);
  const int written = channel->Send(slot.data.data(), static_cast<int>(slot.length),
                                    static_cast<uint8_t>(slot.type), &budget);
  if (written == -3) return 0;
  // The slot stays queued and is signalled again for another try, and the whole budget of 50 ms
  // counts as blocked time.
  if (written == -2) {
    slot_ready_event_.Set();
    counter_.Add(static_cast<int32_t>(sender::kWriteBudgetMs), 0);
    return 0;
  }
  if (written < 0) return -1;
  // Counter 0 collects blocked time: with 35 ms of the budget left, 15 ms are added. The min keeps
  // the unsigned subtraction from wrapping.
  counter_.Add(
      static_cast<int32_t>(sender::kWriteBudgetMs - std::min(budget, sender::kWriteBudgetMs)), 0);
  counter_.Add(static_cast<int32_t>(slot.length), 1);
  CountTransfer(static_cast<uint32_t>(written), start);
  Tap(slot.type, slot.length, slot.data.data());
  if (slot.priority == sender::kClassAudio) ++audio_packets_since_step_;
  queue_.Free(index);
  window_bytes_ += slot.length;
  // The event is auto-reset and holds one signal however many packets were queued, so it is set
  // again while any wait. Sending one packet per round also gives other events a turn.
  if (queue_.NextSlot() >= 0) slot_ready_event_.Set();
  return slot.to_come == 0 ? static_cast<int>(slot.priority) : 0;
}

void SenderNode::SlotReady() {
  const int sent = SendNextSlot();
  if (sent == -1 && active()) {
    Stop();
    // Stop has just acknowledged although nobody asked; left set, that signal would be taken by
    // the next Connect as its own answer.
    acknowledge_event_.Reset();
    PostToHost(KXM_STREAM_ENDED, 0);
    return;
  }
  if (sent != static_cast<int>(sender::kClassVideo)) return;
  ++video_frames_since_step_;
  // Without audio a step is due after 3 s worth of frames: at a capture rate of 1000, which is 10
  // per second, 30 * 100 reaches 3 * 1000. With audio, 30 sent audio packets decide.
  const bool due =
      (!audio_on() && int64_t{video_frames_since_step_} * 100 >= int64_t{3} * capture_rate()) ||
      audio_packets_since_step_ >= sender::kAudioPacketsPerStep;
  if (due && video_on()) RateStep();
  if (video_on()) encoder_.CountFrame();
  frame_in_flight_ = false;
}

// Both counts restart whichever of them made the step due. The report is stepped before its value
// and change are read, so that they belong to this step.
void SenderNode::RateStep() {
  video_frames_since_step_ = 0;
  audio_packets_since_step_ = 0;
  signals_.report.Step();
  StepInput input;
  input.report = signals_.report.value();
  input.report_change = signals_.report.change();
  input.blocked_ms_per_s = static_cast<int32_t>(counter_.SumPerSecond(0));
  input.packets_per_s = static_cast<int32_t>(counter_.CountPerSecond(1));
  const int32_t target = StepTargetRate(target_rate(), rate_cap_kbps_, input);
  target_rate_.store(target);
  UpdateCaptureRate(target);
}

void SenderNode::UpdateCaptureRate(int32_t target_kbps) {
  const int32_t old_rate = capture_rate();
  const CaptureRate result =
      ComputeCaptureRate(target_kbps, old_rate, source_rate_, send_format(), profile());
  // The encoder is told only of a real change, as most of the result may repeat from step to step.
  if (result.rate_value != encoder_.rate()) encoder_.SetRate(result.rate_value);
  // The sources hear of each new rate one step late.
  kx::Variant rate = kx::Variant::Int(old_rate);
  BroadcastToChildren(kKindVideoCapture, kOpSet, "CaptureFPS", &rate);
  capture_rate_.store(result.capture_rate);
}

}  // namespace morvelta
