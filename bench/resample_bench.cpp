// Our sample-rate converter against libsamplerate's linear converter and speexdsp's resampler
// at quality 0, on the same second of 16-bit mono PCM fed in 10 ms blocks. Items are input
// samples, so items/s compare directly.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/audio/resample/sample_rate_converter.h"

namespace {

// Builds a 440 Hz tone of amplitude 8000 with noise on top. The noise seed is fixed, so each
// converter gets identical samples for a given input rate.
std::vector<int16_t> OneSecond(int32_t rate_hz) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate_hz));
  uint32_t noise = 12345;
  for (size_t i = 0; i < pcm.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double tone = 8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate_hz);
    // The shift keeps the top 12 bits, 0 to 4095, and subtracting 2048 centres them on zero. The
    // sum stays within about 10048 either way, so the cast to 16 bits cannot overflow.
    pcm[i] = static_cast<int16_t>(tone + static_cast<int32_t>(noise >> 20) - 2048);
  }
  return pcm;
}

// 16000 gives 160 samples and 44100 gives 441. The input rates used here are multiples of 100, so
// 100 blocks cover the second exactly; another rate would leave a tail that the loops skip but the
// item count still includes.
size_t BlockSamples(int32_t rate_hz) { return static_cast<size_t>(rate_hz / 100); }

void BM_Own(benchmark::State& state) {
  const auto from = static_cast<int32_t>(state.range(0));
  const auto to = static_cast<int32_t>(state.range(1));
  const std::vector<int16_t> in = OneSecond(from);
  const size_t block = BlockSamples(from);
  // Sized once for the largest output of a single block, since each call overwrites the block
  // before it.
  std::vector<int16_t> out(static_cast<size_t>(
      morvelta::SampleRateConverter::MaxOutputSamples(static_cast<int64_t>(block), from, to)));
  morvelta::SampleRateConverter converter;
  for (auto _ : state) {
    for (size_t at = 0; at + block <= in.size(); at += block) {
      const int64_t made =
          converter.Convert(std::span<const int16_t>(in.data() + at, block), out, from, to);
      benchmark::DoNotOptimize(made);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * from);
}

struct SrcDeleter {
  void operator()(SRC_STATE* s) const { src_delete(s); }
};

// libsamplerate works in float: the conversions to and from 16 bits are part of the job.
void BM_LibsamplerateLinear(benchmark::State& state) {
  const auto from = static_cast<int32_t>(state.range(0));
  const auto to = static_cast<int32_t>(state.range(1));
  const std::vector<int16_t> in = OneSecond(from);
  const size_t block = BlockSamples(from);
  // The division rounds down: 441 samples from 44100 to 11025 give 110, not 110.25. The 16 spare
  // frames leave room for blocks that yield more than the rounded count.
  const size_t out_capacity = block * static_cast<size_t>(to) / static_cast<size_t>(from) + 16;
  std::vector<float> in_float(block);
  std::vector<float> out_float(out_capacity);
  std::vector<int16_t> out(out_capacity);
  int error = 0;
  std::unique_ptr<SRC_STATE, SrcDeleter> src(src_new(SRC_LINEAR, 1, &error));
  if (!src) {
    state.SkipWithError("src_new failed");
    return;
  }
  SRC_DATA data{};
  // libsamplerate's ratio is output over input, so 16000 to 8000 is 0.5.
  data.src_ratio = static_cast<double>(to) / from;
  for (auto _ : state) {
    for (size_t at = 0; at + block <= in.size(); at += block) {
      src_short_to_float_array(in.data() + at, in_float.data(), static_cast<int>(block));
      data.data_in = in_float.data();
      data.input_frames = static_cast<long>(block);
      data.data_out = out_float.data();
      data.output_frames = static_cast<long>(out_capacity);
      // Zero tells the converter that more input follows, so it carries its state across blocks
      // and iterations instead of flushing.
      data.end_of_input = 0;
      src_process(src.get(), &data);
      // The frame count can differ from block to block, so only what was just produced is
      // converted back.
      src_float_to_short_array(out_float.data(), out.data(),
                               static_cast<int>(data.output_frames_gen));
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * from);
}

struct SpeexDeleter {
  void operator()(SpeexResamplerState* s) const { speex_resampler_destroy(s); }
};

void BM_SpeexQuality0(benchmark::State& state) {
  const auto from = static_cast<int32_t>(state.range(0));
  const auto to = static_cast<int32_t>(state.range(1));
  const std::vector<int16_t> in = OneSecond(from);
  const size_t block = BlockSamples(from);
  std::vector<int16_t> out(block * static_cast<size_t>(to) / static_cast<size_t>(from) + 64);
  int error = 0;
  std::unique_ptr<SpeexResamplerState, SpeexDeleter> speex(speex_resampler_init(
      1, static_cast<spx_uint32_t>(from), static_cast<spx_uint32_t>(to), 0, &error));
  if (!speex) {
    state.SkipWithError("speex_resampler_init failed");
    return;
  }
  // Drops the filter's leading zeros from the output. It has to come before the first block, and
  // here it also stays outside the timed loop.
  speex_resampler_skip_zeros(speex.get());
  for (auto _ : state) {
    for (size_t at = 0; at + block <= in.size(); at += block) {
      // Both lengths go in as available sizes and come back as samples consumed and written, so
      // they must be set again for every block.
      spx_uint32_t in_len = static_cast<spx_uint32_t>(block);
      spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
      speex_resampler_process_int(speex.get(), 0, in.data() + at, &in_len, out.data(), &out_len);
      benchmark::DoNotOptimize(out_len);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * from);
}

// The first argument is the input rate and the second the output rate, as the benchmarks read
// them. The pairs cover whole-number reductions (2, 6 and 4 to 1) and fractional increases such as
// 8000 to 11025, a ratio of 441 to 320.
void RatePairs(benchmark::internal::Benchmark* b) {
  b->Args({16000, 8000})
      ->Args({48000, 8000})
      ->Args({44100, 11025})
      ->Args({8000, 11025})
      ->Args({8000, 22050})
      ->ArgNames({"from", "to"});
}

BENCHMARK(BM_Own)->Apply(RatePairs);
BENCHMARK(BM_LibsamplerateLinear)->Apply(RatePairs);
BENCHMARK(BM_SpeexQuality0)->Apply(RatePairs);

}  // namespace

BENCHMARK_MAIN();
