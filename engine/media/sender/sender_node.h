#pragma once

// SenderNode ("Sender"): turns the local capture into the conference's one outgoing stream.
// It owns the video and audio sources (its children, made by "AddVideoCapture(Ext)" and
// "AddAudioCapture(Ext)"), the video encoder, 48 send slots and the send thread, which waits
// on every media event, runs the handlers, writes packets to the channel and steers the
// encoder's rate and the capture frame rate by the peer's report and the blocked writes.
//
// Threads: the program's thread calls StartSending, Connect, Disconnect, StopSending, the
// source operations and the commands; they set values, signal events and hand over through the
// Start and Stop events. The send thread does all sending, the handlers and the slot work.
// Receive threads signal the key-frame events and store the report (signals()). One lock
// covers the children: the send thread's broadcasts, adding and removing sources, and every
// request routed into a child, so that a source is never deleted under a request.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/media_format/media_format.h"
#include "engine/media/sender/key_frame_signals.h"
#include "engine/media/sender/rate_control.h"
#include "engine/media/sender/rate_counter.h"
#include "engine/media/sender/send_queue.h"
#include "engine/media/sender/sender_context.h"
#include "engine/media/sender/wait_list.h"
#include "engine/media/stream/media_channel.h"
#include "engine/media/stream/stream_node.h"
#include "engine/media/video/codec/video_encoder.h"
#include "engine/media/video/source/video_window_record.h"
#include "platform/sys/event.h"

namespace morvelta {

// The video side (cameras, pushed pictures) and the audio side are built in translation units
// of their own: their backends' headers cannot meet in one.
class AudioCaptureDevices;
class AudioSource;
class VideoCaptureDevices;
class VideoCaptureSource;

class SenderNode final : public StreamNode {
 public:
  // Connect's answer when the send thread did not acknowledge in time (sending may still
  // start later).
  static constexpr int kHandoverTimedOut = 258;

  SenderNode(EngineNode* parent, const SenderContext& context);
  ~SenderNode() override;

  // Start and send format; the wait list's fixed entries; the send thread (not active).
  // 0, or -1 when the thread could not be started.
  int StartSending(const MediaFormat& format);
  // Hands the channel to the send thread and makes the stream active: 0 when acknowledged,
  // kHandoverTimedOut otherwise.
  int Connect(std::unique_ptr<MediaChannel> channel, const KXWindow* host_window, bool low_rate,
              int32_t peer_bandwidth_kbps);
  // Ends an active stream (the channel is deleted).
  void Disconnect();
  void StopThread();
  // Disconnect, end the thread, forget slot signals and stop the encoder.
  void StopSending();

  // 0 when the source opened (and was added to the wait list), else -1.
  int AddVideoSource(const std::string& name, VideoWindowRecord* record, bool pushed);
  int AddAudioSource(const std::string& name, bool pushed);
  // 0, also for an unknown name.
  int RemoveVideoSource(const std::string& name);
  int RemoveAudioSource(const std::string& name);

  // The send format from now on (until the stream stops).
  void SetSendFormat(const MediaFormat& format);
  MediaFormat send_format() const;
  MediaFormat start_format() const;

  KeyFrameSignals& signals() { return signals_; }
  VideoEncoder& encoder() { return encoder_; }

  int32_t bandwidth_kbps() const { return bandwidth_kbps_.load(std::memory_order_acquire); }
  int32_t fps_rate() const { return fps_rate_.load(std::memory_order_acquire); }
  int32_t target_rate() const { return target_rate_.load(std::memory_order_acquire); }
  int32_t capture_rate() const { return capture_rate_.load(std::memory_order_acquire); }
  int32_t key_interval() const { return key_interval_; }
  RateProfile profile() const;

  int OnCommand(int op, const char* command, kx::Variant* value) override;

 protected:
  uint32_t Run(void* param) override;
  int RouteToChild(std::string_view head, int op, const char* rest, kx::Variant* value) override;

 private:
  struct OwnedSource {
    std::unique_ptr<EngineNode> node;
    VideoCaptureSource* video = nullptr;
    AudioSource* audio = nullptr;
    kx::Event* handle = nullptr;
  };

  // In the video and the audio translation units.
  static std::unique_ptr<EngineNode> MakeVideoDevices(EngineNode* parent,
                                                      kx::CaptureBackend& camera,
                                                      VideoCaptureDevices** typed);
  static std::unique_ptr<EngineNode> MakeAudioDevices(EngineNode* parent, kx::AudioBackend& audio,
                                                      AudioCaptureDevices** typed);
  static void CloseVideoSource(VideoCaptureSource* source);
  static void CloseAudioSource(AudioSource* source);
  void CloseSource(OwnedSource& source);

  // Handlers of the wait list; `owner` is the sender.
  static int OnStopThread(void* owner, void* argument);
  static int OnStart(void* owner, void* argument);
  static int OnStop(void* owner, void* argument);
  static int OnPeerKeyRequest(void* owner, void* argument);
  static int OnAskKeyFrame(void* owner, void* argument);
  static int OnVideoFrame(void* owner, void* argument);
  static int OnAudioPacket(void* owner, void* argument);
  static int OnEncodedFrame(void* owner, void* argument);
  static int OnSlotReady(void* owner, void* argument);

  void Start();
  void Stop();
  void VideoFrame(VideoCaptureSource* source);
  void AudioPacket(AudioSource* source);
  void EncodedFrame();
  void SlotReady();
  void RateStep();
  int SendNextSlot();
  void SendKeepAlive();
  int QueuePacket(uint32_t type, std::span<const uint8_t> data, bool fragmented, uint32_t priority);
  void UpdateCaptureRate(int32_t target_kbps);
  void Tap(uint32_t type, uint32_t length, const uint8_t* data);
  void BroadcastToChildren(int kind, int op, const char* command, kx::Variant* value);
  int RemoveSource(const std::string& name, bool video);

  int CommandAddVideo(kx::Variant* value, bool pushed);
  int CommandEnabledDevices(int op, kx::Variant* value);
  int CommandVideoQuality(int op, kx::Variant* value);
  int CommandFormat(kx::Variant* value);

  ProcessSettings& settings_;
  kx::AudioBackend& audio_backend_;
  EchoControlInterface& echo_;

  // Rate state (send thread; the three rates are read elsewhere).
  bool force_key_ = true;
  std::atomic<int32_t> target_rate_{0};
  std::atomic<int32_t> capture_rate_{0};
  int32_t source_rate_ = 0;
  bool frame_in_flight_ = false;
  int32_t video_frames_since_step_ = 0;
  int32_t audio_to_skip_ = 0;
  RateCounter counter_;

  uint32_t last_video_frame_ms_ = 0;
  kx::Event start_event_{kx::Event::Mode::kAutoReset, false};
  kx::Event stop_event_{kx::Event::Mode::kAutoReset, false};
  kx::Event acknowledge_event_{kx::Event::Mode::kAutoReset, false};
  WaitList wait_list_;
  std::mutex channel_mutex_;
  std::unique_ptr<MediaChannel> channel_;
  VideoEncoder encoder_;
  int32_t audio_packets_since_step_ = 0;
  uint8_t frame_number_ = 0;
  SendQueue queue_;
  int64_t window_bytes_ = 0;
  uint32_t window_start_ms_ = 0;
  kx::Event slot_ready_event_{kx::Event::Mode::kAutoReset, false};

  // Children: the device lists and the sources, under one lock. Additions and removals are
  // also one at a time as a whole, so that an entry never reaches the wait list after its
  // source was removed.
  mutable std::mutex children_mutex_;
  std::mutex source_ops_mutex_;
  std::unique_ptr<EngineNode> video_devices_;
  std::unique_ptr<EngineNode> audio_devices_;
  VideoCaptureDevices* video_device_list_ = nullptr;
  AudioCaptureDevices* audio_device_list_ = nullptr;
  std::map<std::string, OwnedSource, std::less<>> sources_;

  // Set by Connect before the Start event, read by the send thread (a key request may queue
  // a packet while Connect runs).
  std::atomic<int32_t> key_interval_{sender::kKeyIntervalNormalFrames};
  std::atomic<int32_t> fps_rate_{sender::kDefaultFpsRate};
  std::atomic<int32_t> ceiling_{sender::kCeilingBeforeConnect};
  std::atomic<int32_t> size_factor_{0};
  std::atomic<int32_t> fragment_bytes_{sender::kFragmentBytesBeforeConnect};
  std::atomic<int32_t> bandwidth_kbps_{sender::kDefaultBandwidthKbps};
  std::atomic<int32_t> rate_cap_kbps_{0};
  mutable std::mutex format_mutex_;
  MediaFormat send_format_ = DefaultStartFormat();

  KeyFrameSignals signals_;
};

}  // namespace morvelta
