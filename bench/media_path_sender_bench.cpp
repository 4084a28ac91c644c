// The sender's work per 640x480 frame against libvpx encoding the same frame alone, in the same
// run. Ours: the picture handed to the encoder thread (copied there), encoded, the packet split
// into pieces and queued in the send slots, every slot written into a null channel. Theirs:
// libvpx's VP8 encoder with the settings the codec adapter gives it, on the same picture.
// Compare Ours_SendFrame640x480 with Libs_VpxEncode640x480; the goal is within 1.25x. On a
// shared machine run with --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// and compare medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/vpx_bench_encoder.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/sender/send_queue.h"
#include "engine/media/sender/sender_constants.h"
#include "engine/media/stream/media_channel.h"
#include "engine/media/video/codec/video_encoder.h"
#include "engine/media/video/format/video_format.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPictures = 60;
constexpr uint32_t kIntervalMs = 33;
// A rate value that gives the encoder about 21 kB a frame: work like a call's at this size.
constexpr uint32_t kRateValue = 1200;

// A moving gradient with a little noise, as a camera would hand it over.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> all;
    for (int t = 0; t < kPictures; ++t) {
      std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const double v = 128 + 60 * std::sin((x + 3 * t) / 40.0) +
                           40 * std::cos((y - 2 * t) / 30.0) + static_cast<int>(random() % 7) - 3;
          picture[static_cast<size_t>(y) * kWidth + x] =
              static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
      all.push_back(std::move(picture));
    }
    return all;
  }();
  return pictures;
}

// A channel that takes every write at once and keeps nothing.
class NullChannel final : public morvelta::MediaChannel {
 public:
  int Send(const void* payload, int length, uint8_t, uint32_t*) override {
    benchmark::DoNotOptimize(payload);
    bytes_ += static_cast<uint64_t>(length);
    return length;
  }
  int Receive(void*, int, uint8_t*, uint32_t*) override { return -1; }
  kx::WaitHandle GetWaitHandle() const override { return kx::WaitHandle{}; }
  void Reset() override {}
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

void Ours_SendFrame640x480(benchmark::State& state) {
  const auto& pictures = Pictures();
  morvelta::VideoEncoder encoder;
  if (encoder.Open(morvelta::VideoFormat(nullptr, morvelta::VideoFormatId::kI420, kHeight, kWidth),
                   false) != 0) {
    return state.SkipWithError("encoder open failed");
  }
  encoder.SetRate(kRateValue);
  morvelta::SendQueue queue;
  NullChannel channel;
  size_t n = 0;
  uint8_t number = 0;
  int64_t dropped = 0;
  for (auto _ : state) {
    encoder.HandFrame(pictures[n % pictures.size()], n == 0, kIntervalMs);
    ++n;
    encoder.output_event().Wait(kx::kInfinite);
    if (!encoder.output_valid()) return state.SkipWithError("encode failed");
    std::span<uint8_t> packet = encoder.Packet();
    packet[0] = encoder.key_frame() ? 1 : 0;
    if (queue.QueuePacket(morvelta::kPacketVideo, packet, true, morvelta::sender::kClassVideo,
                          morvelta::kFragmentBytes, number) != 0) {
      ++dropped;
      continue;
    }
    ++number;
    for (int index = queue.NextSlot(); index >= 0; index = queue.NextSlot()) {
      morvelta::SendSlot& slot = queue.slot(index);
      uint32_t budget = morvelta::sender::kWriteBudgetMs;
      channel.Send(slot.data.data(), static_cast<int>(slot.length), static_cast<uint8_t>(slot.type),
                   &budget);
      queue.Free(index);
    }
  }
  encoder.Stop();
  if (dropped != 0) state.SkipWithError("a frame did not fit the slots");
  state.counters["bytes_per_frame"] = benchmark::Counter(
      static_cast<double>(channel.bytes()) / static_cast<double>(std::max<size_t>(n, 1)));
}
BENCHMARK(Ours_SendFrame640x480)->UseRealTime();

void Libs_VpxEncode640x480(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> pictures = Pictures();
  kx::bench::VpxBenchEncoder encoder;
  if (!encoder.Open(kWidth, kHeight, morvelta::VideoEncoder::kNoKeyIntervalFrames, kRateValue)) {
    return state.SkipWithError("init failed");
  }
  size_t n = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes += encoder.Encode(pictures[n % pictures.size()].data(), n == 0);
    ++n;
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(n, 1)));
}
BENCHMARK(Libs_VpxEncode640x480)->UseRealTime();

}  // namespace
