// The video panel's render sink taking a presented picture (its copy with the row flip, under
// the sink's lock) against libyuv's ARGBCopy with a negative height, the same flip, in the same
// run. Compare each Ours/... line with its Libyuv/... line.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <cstdint>
#include <random>
#include <vector>

#include "client/components/videopanel/render_sink.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// No wake-up goes anywhere: only the sink's own work is timed.
void NoWake(void*, uint32_t, uintptr_t, intptr_t) {}

void Ours_Present(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> picture = RandomBytes(static_cast<size_t>(width) * height * 4);
  brisvane::RenderSink sink(1, KXWindow{&NoWake, nullptr});
  // Both ways give the same bytes.
  std::vector<uint8_t> flipped(picture.size());
  libyuv::ARGBCopy(picture.data(), width * 4, flipped.data(), width * 4, width, -height);
  brisvane::RenderSink::Present(&sink, picture.data(), width, height, width * 4);
  bool same = false;
  sink.WithPicture([&](const uint8_t* shown, int, int) {
    same = std::equal(flipped.begin(), flipped.end(), shown);
  });
  if (!same) {
    state.SkipWithError("the sink's picture differs from libyuv's flipped copy");
    return;
  }
  for (auto _ : state) {
    sink.TakeWake();
    benchmark::DoNotOptimize(
        brisvane::RenderSink::Present(&sink, picture.data(), width, height, width * 4));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(picture.size()));
}

void Libyuv_ARGBCopyFlipped(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> picture = RandomBytes(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t> out(picture.size());
  for (auto _ : state) {
    libyuv::ARGBCopy(picture.data(), width * 4, out.data(), width * 4, width, -height);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(picture.size()));
}

BENCHMARK(Ours_Present)->Args({320, 240})->Args({640, 480});
BENCHMARK(Libyuv_ARGBCopyFlipped)->Args({320, 240})->Args({640, 480});

}  // namespace

BENCHMARK_MAIN();
