// The echo control (calibrated per-bin suppression on our DCT canceller) against speexdsp's
// echo canceller, per block on the same recorded blocks of a synthetic room, at 960 samples
// (120 ms at 8 kHz) and 2640 samples (about 120 ms at 22.05 kHz). Each side also reports the
// echo return loss enhancement it reaches on those blocks (counter erle_db). A 256-point
// DCT through FFTW is timed both ways against the plain definition and against FFTW's own
// real-input FFT of that size.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/media/audio/echo/dct256.h"
#include "engine/media/audio/echo/echo_control.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/media/audio/echo/echo_timeline.h"
#include "tests/engine/media/audio/echo/synthetic_echo_room.h"

namespace {

using morvelta::test::EchoScene;
using morvelta::test::EchoTimeline;
using morvelta::test::SyntheticEchoRoom;

constexpr int kCalibrationBlocks = 41;
constexpr int kSettlingBlocks = 40;
constexpr int kMeasuredBlocks = 100;

EchoScene SceneFor(int block_samples) {
  EchoScene scene;
  scene.block_samples = block_samples;
  scene.rate_hz = block_samples == 960 ? 8000 : 22050;
  scene.path_delay_samples = scene.rate_hz * 16 / 1000;
  scene.tail_samples = scene.rate_hz * 30 / 1000;
  scene.echo_to_noise_db = 35.0;
  scene.seed = 31;
  return scene;
}

// One run of the echo control (mode 1) through the room: what was handed to the control (as
// it left it), what the loudspeaker played and what the microphone heard, block by block.
struct Recording {
  EchoScene scene;
  std::vector<std::vector<int16_t>> far;
  std::vector<std::vector<int16_t>> played;
  std::vector<std::vector<int16_t>> mic;
};

int BlockMs(const EchoScene& scene) { return scene.block_samples * 1000 / scene.rate_hz; }

const Recording& RecordingFor(int block_samples) {
  static std::map<int, Recording> cache;
  auto it = cache.find(block_samples);
  if (it != cache.end()) return it->second;
  Recording rec;
  rec.scene = SceneFor(block_samples);
  SyntheticEchoRoom room(rec.scene);
  kx::ManualClock clock(1000);
  kx::SeededRandom random(rec.scene.seed);
  morvelta::EchoControl control(clock, random);
  control.SetMode(1);
  control.Open(block_samples, BlockMs(rec.scene));
  EchoTimeline timeline(room, control, clock);
  const int total = kCalibrationBlocks + kSettlingBlocks + kMeasuredBlocks;
  for (int i = 0; i < total; ++i) {
    morvelta::test::TimelineStep step = timeline.Step(room.NextFarSpeech());
    // The block played now is the one handed over at the previous tick.
    if (i > 0) rec.far.push_back(step.played);
    rec.played.push_back(step.played);
    rec.mic.push_back(step.mic);
  }
  rec.mic.pop_back();
  rec.played.pop_back();
  return cache.emplace(block_samples, std::move(rec)).first->second;
}

// Replays the recording through an echo control in `mode`: tick i hands over far block i and
// processes microphone block i, as the devices did.
class Replay {
 public:
  Replay(const Recording& rec, uint32_t mode)
      : rec_(rec), block_ms_(BlockMs(rec.scene)), control_(clock_, random_) {
    control_.SetMode(mode);
    control_.Open(rec.scene.block_samples, block_ms_);
  }

  // Block i (of the recording) through the control; the cleaned block is left in near().
  void Step(size_t i) {
    far_ = rec_.far[i];
    near_ = rec_.mic[i];
    clock_.SetMs(1000 + tick_ * block_ms_);
    control_.PutFarEnd(far_, 2 * block_ms_);
    ++tick_;
    control_.ProcessNearEnd(near_, static_cast<uint32_t>(1000 + tick_ * block_ms_));
  }
  const std::vector<int16_t>& near() const { return near_; }

 private:
  const Recording& rec_;
  int block_ms_;
  kx::ManualClock clock_{1000};
  kx::SeededRandom random_{7};
  morvelta::EchoControl control_;
  std::vector<int16_t> far_;
  std::vector<int16_t> near_;
  int64_t tick_ = 0;
};

double OwnErle(const Recording& rec, uint32_t mode) {
  Replay replay(rec, mode);
  double in = 0.0;
  double left = 0.0;
  for (size_t i = 0; i < rec.mic.size(); ++i) {
    replay.Step(i);
    if (i >= kCalibrationBlocks + kSettlingBlocks) {
      in += morvelta::test::Energy(rec.mic[i]);
      left += morvelta::test::Energy(replay.near());
    }
  }
  return morvelta::test::DecibelRatio(in, left);
}

// Our side: each iteration hands one far block over and processes one near block, past the
// calibration and the floors' settling, on the recorded blocks in turn.
void BM_OwnEcho(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto mode = static_cast<uint32_t>(state.range(1));
  const Recording& rec = RecordingFor(n);
  Replay replay(rec, mode);
  size_t i = 0;
  for (; i < kCalibrationBlocks + kSettlingBlocks; ++i) replay.Step(i);
  for (auto _ : state) {
    if (i == rec.mic.size()) i = kCalibrationBlocks + kSettlingBlocks;
    replay.Step(i++);
    benchmark::DoNotOptimize(replay.near().data());
  }
  state.counters["erle_db"] = OwnErle(rec, mode);
  state.counters["ms_per_block"] = BlockMs(rec.scene);
}

struct SpeexDeleter {
  void operator()(SpeexEchoState* st) const { speex_echo_state_destroy(st); }
};
using SpeexEcho = std::unique_ptr<SpeexEchoState, SpeexDeleter>;

SpeexEcho MakeSpeex(const EchoScene& scene) {
  // A filter of two blocks covers the path delay and the room's tail.
  SpeexEcho st(speex_echo_state_init(scene.block_samples, 2 * scene.block_samples));
  int rate = scene.rate_hz;
  speex_echo_ctl(st.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  return st;
}

double SpeexErle(const Recording& rec) {
  SpeexEcho st = MakeSpeex(rec.scene);
  std::vector<int16_t> out(rec.scene.block_samples);
  double in = 0.0;
  double left = 0.0;
  for (size_t i = 0; i < rec.mic.size(); ++i) {
    speex_echo_cancellation(st.get(), rec.mic[i].data(), rec.played[i].data(), out.data());
    if (i >= kCalibrationBlocks + kSettlingBlocks) {
      in += morvelta::test::Energy(rec.mic[i]);
      left += morvelta::test::Energy(out);
    }
  }
  return morvelta::test::DecibelRatio(in, left);
}

// speexdsp's side: the same blocks (played and recorded of one interval), its filter already
// converged on the calibration and settling blocks.
void BM_SpeexEcho(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Recording& rec = RecordingFor(n);
  SpeexEcho st = MakeSpeex(rec.scene);
  std::vector<int16_t> out(n);
  size_t i = 0;
  for (; i < kCalibrationBlocks + kSettlingBlocks; ++i) {
    speex_echo_cancellation(st.get(), rec.mic[i].data(), rec.played[i].data(), out.data());
  }
  for (auto _ : state) {
    if (i == rec.mic.size()) i = kCalibrationBlocks + kSettlingBlocks;
    speex_echo_cancellation(st.get(), rec.mic[i].data(), rec.played[i].data(), out.data());
    benchmark::DoNotOptimize(out.data());
    ++i;
  }
  state.counters["erle_db"] = SpeexErle(rec);
  state.counters["ms_per_block"] = BlockMs(rec.scene);
}

void BM_Dct256Fftw(benchmark::State& state) {
  morvelta::AlignedFloats in = morvelta::MakeAlignedFloats(256);
  morvelta::AlignedFloats out = morvelta::MakeAlignedFloats(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<float>((i * 37) % 200 - 100);
  for (auto _ : state) {
    morvelta::Dct256::Forward(in.get(), out.get());
    benchmark::DoNotOptimize(out.get());
  }
}

// The inverse; the coefficients are copied in each time because the call clobbers them (the copy
// of 1 KiB is part of the figure).
void BM_Dct256FftwInverse(benchmark::State& state) {
  morvelta::AlignedFloats coefficients = morvelta::MakeAlignedFloats(256);
  morvelta::AlignedFloats in = morvelta::MakeAlignedFloats(256);
  morvelta::AlignedFloats out = morvelta::MakeAlignedFloats(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<float>((i * 37) % 200 - 100);
  morvelta::Dct256::Forward(in.get(), coefficients.get());
  for (auto _ : state) {
    std::memcpy(in.get(), coefficients.get(), sizeof(float) * 256);
    morvelta::Dct256::InverseClobbering(in.get(), out.get());
    benchmark::DoNotOptimize(out.get());
  }
}

// FFTW's real-input FFT of the same size: the floor a DCT built on it can approach.
void BM_Fftw256RealFft(benchmark::State& state) {
  morvelta::AlignedFloats in = morvelta::MakeAlignedFloats(256);
  std::unique_ptr<fftwf_complex[], decltype(&fftwf_free)> out(fftwf_alloc_complex(129),
                                                              &fftwf_free);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in.get(), out.get(), FFTW_MEASURE);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<float>((i * 37) % 200 - 100);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out.get());
  }
  fftwf_destroy_plan(plan);
}

// The definition with a precomputed cosine table: what the FFT saves.
void BM_Dct256Plain(benchmark::State& state) {
  std::vector<float> table(256 * 256);
  for (int k = 0; k < 256; ++k) {
    const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / 256.0);
    for (int n = 0; n < 256; ++n) {
      table[k * 256 + n] = static_cast<float>(scale * std::cos(M_PI * (n + 0.5) * k / 256.0));
    }
  }
  std::vector<float> in(256);
  std::vector<float> out(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<float>((i * 37) % 200 - 100);
  for (auto _ : state) {
    for (int k = 0; k < 256; ++k) {
      float s = 0.0f;
      for (int n = 0; n < 256; ++n) s += table[k * 256 + n] * in[n];
      out[k] = s;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_OwnEcho)
    ->Args({960, 1})
    ->Args({960, 2})
    ->Args({960, 3})
    ->Args({2640, 1})
    ->Args({2640, 2})
    ->Args({2640, 3})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexEcho)->Arg(960)->Arg(2640)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dct256Fftw);
BENCHMARK(BM_Dct256FftwInverse);
BENCHMARK(BM_Fftw256RealFft);
BENCHMARK(BM_Dct256Plain);
BENCHMARK_MAIN();
