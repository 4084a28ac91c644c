#pragma once

// VideoEncoder: the sender's encoder thread. The send thread hands it one I420 frame of the
// opened size at a time; the thread compresses it and leaves a video packet (key byte,
// interval, compressed frame) in its output buffer, then signals the output event.
//
// Output buffer: bytes 0..39 the output header (its image size is the packet length), the
// packet from kPacketOffset on, the compressed frame from kFrameOffset on.
//
// Threads: Open, Stop and the destructor belong to the owner (the sender). HandFrame,
// SetRate and the output accessors come from the send thread; Run is the encoder thread. The
// sender hands a new frame only after it has taken the previous packet (its frame-in-flight
// flag), so the codec's input and the output buffer are never used by both at once; the output
// fields are published with release/acquire so that reading them after the output event is
// ordered. SetRate may come at any time: the codec is used under a lock. HandFrame copies the
// frame, straight into the codec's own input, because the source rewrites its buffer at its next
// frame, while this one may still be compressed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/core/thread/worker_thread.h"
#include "engine/media/video/codec/video_codec.h"
#include "engine/media/video/format/video_format.h"
#include "platform/sys/event.h"

namespace morvelta {

class VideoEncoder : public WorkerThread {
 public:
  static constexpr size_t kPacketOffset = 40;
  static constexpr size_t kIntervalOffset = kPacketOffset + 1;
  static constexpr size_t kFrameOffset = kPacketOffset + 5;
  static constexpr int32_t kLowRateKeyIntervalFrames = 30;
  static constexpr int32_t kNoKeyIntervalFrames = 10000000;
  static constexpr uint32_t kInitialRate = 100;

  VideoEncoder();
  ~VideoEncoder() override;

  // Opens the codec for I420 frames of the format's size (the low-rate profile places a key
  // frame every 30 frames) and starts the thread; an encoder already open is stopped first. 0,
  // or -1 (size above 1024, codec or thread failure) with nothing left open.
  int Open(const VideoFormat& format, bool low_rate);

  // Stops the thread and frees the codec and the buffer. Nothing when not open.
  void Stop();

  // Sets the codec's rate value; answers the rate value (the kept one when not open).
  uint32_t SetRate(uint32_t value);
  uint32_t rate() const { return rate_.load(std::memory_order_acquire); }

  // Hands one I420 frame (w·h·3/2 bytes; copied, so the caller may reuse its buffer at once)
  // with the key request and the ms since the previous frame. When not open, the output
  // event comes at once with an invalid output.
  void HandFrame(std::span<const uint8_t> frame, bool key, uint32_t interval_ms);

  kx::Event& output_event() { return output_event_; }
  // After the output event: whether a packet was made, and whether its frame is a key frame.
  bool output_valid() const { return output_valid_.load(std::memory_order_acquire); }
  bool key_frame() const { return key_flag_.load(std::memory_order_acquire); }
  // The packet (key byte, LE32 interval, compressed frame); empty when the output is invalid.
  std::span<uint8_t> Packet();

  // Frames sent, kept by the sender.
  uint32_t frame_counter() const { return frame_counter_.load(std::memory_order_relaxed); }
  void CountFrame() { frame_counter_.fetch_add(1, std::memory_order_relaxed); }

  // The open codec's context, for inspection; null when not open.
  const VideoCodec* codec() const { return codec_.get(); }

 protected:
  uint32_t Run(void* param) override;

 private:
  void EncodeOne();

  std::vector<uint8_t> output_;
  std::vector<uint8_t> input_header_;
  std::unique_ptr<VideoCodec> codec_;
  std::mutex codec_mutex_;
  std::atomic<uint32_t> rate_{kInitialRate};
  kx::Event frame_event_{kx::Event::Mode::kAutoReset, false};
  kx::Event output_event_{kx::Event::Mode::kAutoReset, false};
  std::atomic<bool> key_flag_{false};
  std::atomic<bool> output_valid_{false};
  std::atomic<uint32_t> interval_ms_{0};
  std::atomic<size_t> input_bytes_{0};
  std::atomic<uint32_t> frame_counter_{0};
};

}  // namespace morvelta
