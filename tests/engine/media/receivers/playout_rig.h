// One receiver's playout for tests: a peer's stream, the decoder, a scripted audio delay, a
// recording sink and the queue, on a hand-driven clock that starts just before the 32-bit tick
// wraps, so every test crosses the wrap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/media/receivers/playout/video_playout_queue.h"
#include "engine/media/video/codec/video_decoder.h"
#include "platform/sys/manual_clock.h"
#include "tests/engine/media/receivers/playout_test_parts.h"
#include "tests/engine/media/receivers/test_video_stream.h"

namespace morvelta::test {

inline constexpr int64_t kRigStartMs = (int64_t{1} << 32) - 300;

struct PlayoutRig {
  struct Options {
    bool audio = true;
    bool decoder = true;
    PlayoutSink* sink = nullptr;  // the recording sink when null
  };

  PlayoutRig() : PlayoutRig(Options{}) {}
  explicit PlayoutRig(Options options) : stream(64, 64) {
    if (options.decoder) decoder.Open(stream.header(), kFourCcXc02);
    VideoPlayoutParts parts;
    parts.decoder = options.decoder ? &decoder : nullptr;
    parts.audio = options.audio ? &audio : nullptr;
    parts.sink = options.sink != nullptr ? options.sink : &sink;
    parts.ask_key_frame = [this] { ++key_requests; };
    parts.next_frame_changed = [this] { ++next_frame_changes; };
    queue = std::make_unique<VideoPlayoutQueue>(clock, std::move(parts));
  }

  // Every piece in order; true when all were taken.
  bool Add(const Pieces& pieces) {
    bool all = !pieces.empty();
    for (const auto& piece : pieces) all = queue->Add(piece) && all;
    return all;
  }
  bool AddFrame(uint32_t interval_ms, bool key = false) {
    return Add(stream.NextFrame(interval_ms, key));
  }
  void Advance(uint32_t ms) { clock.Advance(std::chrono::milliseconds(ms)); }
  uint32_t now() const { return clock.NowMs(); }
  // The display time of the frame added last, relative to now.
  int32_t LastShownAfterMs() const {
    return static_cast<int32_t>(queue->last_display_time() - now());
  }

  kx::ManualClock clock{kRigStartMs};
  TestVideoStream stream;
  VideoDecoder decoder;
  ScriptedAudioDelay audio;
  RecordingSink sink{clock};
  int key_requests = 0;
  int next_frame_changes = 0;
  std::unique_ptr<VideoPlayoutQueue> queue;
};

}  // namespace morvelta::test
