// A peer's stream as one receiver sees it: a negotiated video format, then packets of any
// track and payload, fed to the receiver's packet handling and its playout queue while a
// hand-driven clock runs and the playout scheduler ticks. No fault, no frame shown larger
// than the negotiated picture, no more decoded frames held than the playout bound.
//
// Input: width code, height code, flags (bit 0: a decoder of the format, bit 1: an audio
// player), then packets, each a track byte, a clock step (×4 ms), an LE16 length and that many
// bytes (a short last packet takes what is left). Tracks: 1 audio (its first two bytes set the
// player's queued milliseconds), 2 video piece, 255 control; others only reach the media tap,
// as with the receiver.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/process/process_settings.h"
#include "engine/media/receivers/playout/audio_delay_source.h"
#include "engine/media/receivers/playout/playout_constants.h"
#include "engine/media/receivers/playout/playout_scheduler.h"
#include "engine/media/receivers/playout/playout_sink.h"
#include "engine/media/receivers/playout/video_playout_queue.h"
#include "engine/media/receivers/received_packet_handler.h"
#include "engine/media/sender/key_frame_signals.h"
#include "engine/media/video/codec/video_codec.h"
#include "engine/media/video/codec/video_decoder.h"
#include "engine/media/video/format/video_format.h"
#include "platform/sys/manual_clock.h"

namespace {

using namespace morvelta;

class ScriptedDelay final : public AudioDelaySource {
 public:
  int32_t QueuedMs() const override { return queued_ms; }
  int32_t queued_ms = 0;
};

class CheckingSink final : public PlayoutSink {
 public:
  explicit CheckingSink(size_t frame_bytes) : frame_bytes_(frame_bytes) {}
  void Show(std::span<const uint8_t> frame) override {
    if (frame.size() != frame_bytes_) __builtin_trap();
    // Read every byte, so a frame shown from a freed or short buffer is caught.
    uint32_t sum = 0;
    for (uint8_t byte : frame) sum += byte;
    checksum_ += sum;
  }

 private:
  size_t frame_bytes_;
  uint32_t checksum_ = 0;
};

std::array<uint8_t, kBitmapHeaderBytes> I420Header(int32_t width, int32_t height) {
  BitmapHeader header;
  VideoFormat(nullptr, VideoFormatId::kI420, height, width).ToBitmapHeader(&header);
  return header.Bytes();
}

// The media tap as a program installs it: it reads every byte it is handed.
int ReadingTap(void* user, int type, int length, const uint8_t* data, const char* stream) {
  if (length < 0 || type < 0 || type > 255 || stream == nullptr) __builtin_trap();
  uint32_t sum = 0;
  for (int i = 0; i < length; ++i) sum += data[i];
  *static_cast<uint32_t*>(user) += sum;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // 64..176 in steps of 16: small pictures keep each input fast.
  const int32_t width = 64 + 16 * (data[0] % 8);
  const int32_t height = 64 + 16 * (data[1] % 8);
  const bool with_decoder = (data[2] & 1) != 0;
  const bool with_audio = (data[2] & 2) != 0;
  std::span<const uint8_t> rest(data + 3, size - 3);

  kx::ManualClock clock((int64_t{1} << 32) - 1000);
  VideoDecoder decoder;
  if (with_decoder && decoder.Open(I420Header(width, height), kFourCcXc02) != 0) __builtin_trap();
  CheckingSink sink(decoder.OutputBytes());
  ScriptedDelay delay;
  KeyFrameSignals signals;
  VideoPlayoutParts parts;
  parts.decoder = with_decoder ? &decoder : nullptr;
  parts.audio = with_audio ? &delay : nullptr;
  parts.sink = &sink;
  parts.ask_key_frame = [&signals] { signals.ask_key_frame.Set(); };
  VideoPlayoutQueue queue(clock, std::move(parts));

  ProcessSettings settings;
  uint32_t tapped = 0;
  settings.SetTrackSink(&ReadingTap, &tapped);
  ReceivedPacketTargets targets;
  // The player's queued milliseconds follow the audio the stream carries.
  targets.play_audio = [&delay](std::span<const uint8_t> packet) {
    if (packet.size() >= 2) delay.queued_ms = packet[0] | (packet[1] << 8);
  };
  targets.video = &queue;
  const std::string name = "peer>";
  ReceivedPacketHandler receiver(name, settings, signals, std::move(targets));
  PlayoutScheduler scheduler;
  const int index = scheduler.Register(&queue);

  while (rest.size() >= 2) {
    const uint8_t track = rest[0];
    clock.Advance(std::chrono::milliseconds(4 * rest[1]));
    rest = rest.subspan(2);
    size_t length = rest.size();
    if (rest.size() >= 2) {
      length = std::min<size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
      rest = rest.subspan(2);
    }
    // A copy of exactly the packet's length, so a read past it is caught.
    const std::vector<uint8_t> packet(rest.begin(), rest.begin() + length);
    rest = rest.subspan(length);
    receiver.Handle(track, packet);
    scheduler.Tick();
    if (queue.frames_allocated() > queue.frame_capacity()) __builtin_trap();
    if (queue.write_index() - queue.read_index() > kPlayoutMaxDepth) __builtin_trap();
  }
  clock.Advance(std::chrono::milliseconds(60000));
  scheduler.Tick();
  scheduler.Unregister(index);
  return 0;
}
