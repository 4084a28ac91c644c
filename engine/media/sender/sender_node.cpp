/*
 * Sets up the sending side, hands streams to the send thread and takes them back, and removes
 * sources. StartSending fills the wait list and runs the thread; Connect stores the rate limits
 * and the channel, signals the thread and waits for its acknowledgement; Disconnect signals and
 * waits in the same way to end the stream. The handover rests on that order: values first, then
 * the event. The children, the formats and the channel each have a mutex of their own.
 */
#include "engine/media/sender/sender_node.h"

#include <algorithm>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/video/format/video_format.h"

namespace morvelta {
namespace {

// A stored value outside the range is replaced by the fallback, not clamped: a bandwidth of 4000
// gives 512, not 2048.
int32_t LoadSetting(const EngineNode& node, const char* name, int32_t low, int32_t high,
                    int32_t fallback) {
  kx::Variant value = kx::Variant::Int(0);
  int32_t number = 0;
  if (node.LoadValue(name, &value) != 0 || !value.ReadInteger(&number) || number < low ||
      number > high) {
    return fallback;
  }
  return number;
}

}  // namespace

SenderNode::SenderNode(EngineNode* parent, const SenderContext& context)
    : StreamNode("Sender", parent, context.clock),
      settings_(context.settings),
      audio_backend_(context.audio),
      echo_(context.echo),
      counter_(context.clock) {
  video_devices_ = MakeVideoDevices(this, context.camera, &video_device_list_);
  audio_devices_ = MakeAudioDevices(this, context.audio, &audio_device_list_);
  bandwidth_kbps_.store(LoadSetting(*this, "Bandwidth", sender::kMinBandwidthKbps,
                                    sender::kMaxBandwidthKbps, sender::kDefaultBandwidthKbps));
  fps_rate_.store(LoadSetting(*this, "FPSRate", sender::kMinFpsRate, sender::kMaxFpsRate,
                              sender::kDefaultFpsRate));
}

SenderNode::~SenderNode() {
  SaveValue("Bandwidth", kx::Variant::Int(bandwidth_kbps()));
  SaveValue("FPSRate", kx::Variant::Int(fps_rate()));
  // The send thread must be gone before the sources are closed, since its handlers work on them
  // through raw pointers.
  StopSending();
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (auto& [name, source] : sources_) CloseSource(source);
  sources_.clear();
  video_devices_.reset();
  audio_devices_.reset();
}

int SenderNode::StartSending(const MediaFormat& format) {
  // A second start replaces the running thread (and ends its stream) rather than leaving it
  // behind.
  if (has_thread()) {
    Disconnect();
    StopThread();
  }
  {
    std::lock_guard<std::mutex> lock(format_mutex_);
    start_format_ = format;
    send_format_ = format;
  }
  stop_event().Reset();
  wait_list_.Clear();
  slot_ready_event_.Reset();
  // Two different events: stop_event() ends the thread, while stop_event_ ends only the stream and
  // leaves the thread waiting for the next Start.
  wait_list_.Add(&stop_event(), &SenderNode::OnStopThread, nullptr);
  wait_list_.Add(&start_event_, &SenderNode::OnStart, nullptr);
  wait_list_.Add(&stop_event_, &SenderNode::OnStop, nullptr);
  wait_list_.Add(&signals_.peer_key_request, &SenderNode::OnPeerKeyRequest, nullptr);
  wait_list_.Add(&signals_.ask_key_frame, &SenderNode::OnAskKeyFrame, nullptr);
  wait_list_.Add(&slot_ready_event_, &SenderNode::OnSlotReady, nullptr);
  last_video_frame_ms_ = clock_.NowMs();
  wait_list_.Add(&encoder_.output_event(), &SenderNode::OnEncodedFrame, &encoder_);
  return WorkerThread::Start() == 0 ? 0 : -1;
}

int SenderNode::Connect(std::unique_ptr<MediaChannel> channel, const KXWindow* host_window,
                        bool low_rate, int32_t peer_bandwidth_kbps) {
  // An unusable peer value such as 0 becomes the upper limit, so that it does not throttle the
  // stream: with an own bandwidth of 512 the cap below is then 512, while a peer value of 256
  // gives 256.
  if (peer_bandwidth_kbps < sender::kMinBandwidthKbps ||
      peer_bandwidth_kbps > sender::kMaxBandwidthKbps) {
    peer_bandwidth_kbps = sender::kMaxBandwidthKbps;
  }
  // The old stream has to end first: the thread's Start only acknowledges when the stream is
  // already active, and would leave the old rate state in place.
  if (active()) Disconnect();
  fragment_bytes_ = static_cast<int32_t>(kFragmentBytes);
  if (low_rate) {
    rate_cap_kbps_ = sender::kRateCapLowRateKbps;
    ceiling_ = sender::kCeilingLowRate;
    size_factor_ = sender::kSizeFactorLowRate;
  } else {
    rate_cap_kbps_ = std::min(bandwidth_kbps(), peer_bandwidth_kbps);
    ceiling_ = sender::kCeilingNormal;
    size_factor_ = sender::kSizeFactorNormal;
  }
  const MediaFormat start = start_format();
  encoder_.Open(VideoFormat(nullptr, VideoFormatId::kI420, static_cast<int32_t>(start.video_height),
                            static_cast<int32_t>(start.video_width)),
                low_rate);
  // The ceiling counts frames per 100 s, so the low-rate interval is 3 * 1000 = 3000 frames,
  // against 1000 in the normal profile.
  key_interval_ = low_rate ? 3 * ceiling_ : sender::kKeyIntervalNormalFrames;
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    channel_ = std::move(channel);
  }
  SetHostWindow(host_window);
  ResetStats();
  // Without a thread nobody would acknowledge, so this answers at once instead of waiting the full
  // 5 s.
  if (!has_thread()) return kHandoverTimedOut;
  start_event_.Set();
  return acknowledge_event_.Wait(sender::kHandoverWaitMs) ? 0 : kHandoverTimedOut;
}

void SenderNode::Disconnect() {
  if (!active()) return;
  {
    // The lock keeps the send thread's Stop from deleting the channel during this call.
    std::lock_guard<std::mutex> lock(channel_mutex_);
    if (channel_) channel_->Reset();
  }
  stop_event_.Set();
  acknowledge_event_.Wait(sender::kHandoverWaitMs);
  EndStats();
}

void SenderNode::StopThread() { StopAndJoin(); }

void SenderNode::StopSending() {
  Disconnect();
  StopThread();
  slot_ready_event_.Reset();
  // Comes after the thread has ended, because its handlers use the encoder.
  encoder_.Stop();
}

void SenderNode::SetSendFormat(const MediaFormat& format) {
  std::lock_guard<std::mutex> lock(format_mutex_);
  send_format_ = format;
}

MediaFormat SenderNode::send_format() const {
  std::lock_guard<std::mutex> lock(format_mutex_);
  return send_format_;
}

MediaFormat SenderNode::start_format() const {
  std::lock_guard<std::mutex> lock(format_mutex_);
  return start_format_;
}

RateProfile SenderNode::profile() const {
  return RateProfile{rate_cap_kbps_, ceiling_, size_factor_, fps_rate()};
}

int SenderNode::RemoveVideoSource(const std::string& name) { return RemoveSource(name, true); }

int SenderNode::RemoveAudioSource(const std::string& name) { return RemoveSource(name, false); }

// Works in three steps: find the entry's handle, take it off the wait list, then look the name up
// again and close the source. children_mutex_ is released in between, because a running handler
// may need it for a broadcast and waiting for that handler with the lock held could deadlock.
int SenderNode::RemoveSource(const std::string& name, bool video) {
  std::lock_guard<std::mutex> ops(source_ops_mutex_);
  kx::Event* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    auto it = sources_.find(name);
    // A name that belongs to a source of the other kind is left alone and also answers 0.
    if (it == sources_.end() ||
        (video ? it->second.video == nullptr : it->second.audio == nullptr)) {
      return 0;
    }
    handle = it->second.handle;
  }
  // The entry leaves the list first: the send thread may be in this source's handler now.
  if (!wait_list_.Remove(handle)) return 0;
  std::lock_guard<std::mutex> lock(children_mutex_);
  auto it = sources_.find(name);
  // The lock was dropped since the first lookup, so the entry must still exist and carry the same
  // handle before it is closed.
  if (it == sources_.end() || it->second.handle != handle) return 0;
  CloseSource(it->second);
  sources_.erase(it);
  return 0;
}

void SenderNode::CloseSource(OwnedSource& source) {
  if (source.video != nullptr) CloseVideoSource(source.video);
  if (source.audio != nullptr) CloseAudioSource(source.audio);
}

// The mutex is not recursive: a child that handles a routed request must not route or broadcast
// through this sender on the same thread.
int SenderNode::RouteToChild(std::string_view head, int op, const char* rest, kx::Variant* value) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  return EngineNode::RouteToChild(head, op, rest, value);
}

void SenderNode::BroadcastToChildren(int kind, int op, const char* command, kx::Variant* value) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  Broadcast(kind, op, command, value);
}

}  // namespace morvelta
