// The wave handles on ALSA against bare ALSA loops, and the player against libgsm.
//
// WaveOut and WaveIn move 120 ms blocks (960 samples at 8000 Hz) through ALSA's `null` PCM,
// which neither keeps time nor blocks, so what is timed is the layer's own cost per block: the
// hand-over to its thread, the done marks, the completion event. The bare loops call
// snd_pcm_writei / snd_pcm_readi with the same blocks on the same PCM.
//
// AudioPlayer::Play takes one packet of a call (three GSM 6.10 blocks, 195 bytes) with the echo
// control in mode 0; the reference is libgsm decoding the same packet alone.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/audio/echo/echo_control.h"
#include "engine/media/audio/playback/audio_player.h"
#include "platform/audio/alsa_audio_backend.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/audio/wave_in.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "platform/sys/system_clock.h"

namespace {

constexpr uint32_t kRateHz = 8000;
constexpr snd_pcm_uframes_t kBlockFrames = 960;
constexpr int kBlocks = 4;
// Taken from the backend, so that the bare loops ask ALSA for the same latency as the wave
// handles.
constexpr unsigned kBufferUs = kx::AlsaAudioBackend::kBufferUs;

// ALSA's own configuration with "default" made the `null` PCM, for the whole process.
class NullAlsa {
 public:
  NullAlsa() {
    // The process id keeps the folders of runs at the same time apart.
    dir_ =
        std::filesystem::temp_directory_path() / ("bench-audio-io-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ALSA can read it. The `!` replaces the existing definition of "default" instead of
    // merging with it.
    std::ofstream(dir_ / "null.conf") << "pcm.!default { type null }\n";
    // ALSA loads the files of this list in order, so the override has to follow the system's
    // configuration.
    const std::string path = "/usr/share/alsa/alsa.conf:" + (dir_ / "null.conf").string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  ~NullAlsa() { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

// Built on the first call and removed at normal process exit. It must be called before a PCM is
// opened, or "default" would be the machine's real device.
NullAlsa& UseNullAlsa() {
  static NullAlsa alsa;
  return alsa;
}

// Four blocks over one continuous 440 Hz tone. The blocks point into `pcm`, so it must not be
// resized, and a copy of this struct would still point into the original's samples.
struct Blocks {
  Blocks() : pcm(kBlocks * kBlockFrames) {
    for (size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kRateHz));
    }
    for (int i = 0; i < kBlocks; ++i) {
      block[i].data = reinterpret_cast<uint8_t*>(pcm.data() + i * kBlockFrames);
      // The length is in bytes: 960 samples make 1920.
      block[i].buffer_length = kBlockFrames * 2;
    }
  }
  std::vector<int16_t> pcm;
  kx::WaveBlock block[kBlocks];
};

// One iteration handles one block or one packet, so the iteration count is the block count.
void SetBlocks(benchmark::State& state) {
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Waits for the block's done bit; false after a second (the layer is stuck).
bool AwaitDone(kx::Event& event, const kx::WaveBlock& block) {
  // The done bit decides, not the event: the auto-reset event may have been set for another block,
  // or before this wait began. The bit is tested first, so a block that is already back costs no
  // wait.
  for (int tries = 0; !block.Has(kx::WaveBlock::kDone); ++tries) {
    if (tries == 1000) return false;
    event.Wait(1);
  }
  return true;
}

// Keeps four blocks in circulation: each iteration waits for the oldest one and hands it straight
// back, so the layer has up to three others queued meanwhile.
void BM_WaveOut_Null(benchmark::State& state) {
  UseNullAlsa();
  kx::AlsaAudioBackend backend(kx::AlsaPcmCalls::Real(), {}, kx::SystemClock::Get());
  kx::Event event(kx::Event::Mode::kAutoReset, false);
  kx::WaveOut out(backend);
  if (out.Open(kx::kDefaultAudioDevice, kx::WaveFormat::Pcm(kRateHz), &event) != kx::kAudioOk) {
    state.SkipWithError("the null PCM did not open");
    return;
  }
  Blocks blocks;
  // Each block is prepared once and then written again and again. All four go out before timing
  // starts, so the first iteration already has a block to wait for.
  for (kx::WaveBlock& b : blocks.block) {
    out.Prepare(b);
    out.Write(b);
  }
  int next = 0;
  for (auto _ : state) {
    kx::WaveBlock& b = blocks.block[next];
    if (!AwaitDone(event, b)) {
      state.SkipWithError("a block never came back");
      break;
    }
    out.Write(b);
    // Blocks are awaited in the order they were written: 0, 1, 2, 3, then 0 again.
    next = (next + 1) % kBlocks;
  }
  // `blocks` is declared after `out` and so is destroyed first; the handle has to be closed while
  // its memory still exists. A failed wait leaves the loop with break and also gets here.
  out.Close();
  SetBlocks(state);
}

// The capture twin of BM_WaveOut_Null, with the same rotation of four blocks; the tone in them is
// only initial content.
void BM_WaveIn_Null(benchmark::State& state) {
  UseNullAlsa();
  kx::AlsaAudioBackend backend(kx::AlsaPcmCalls::Real(), {}, kx::SystemClock::Get());
  kx::Event event(kx::Event::Mode::kAutoReset, false);
  kx::WaveIn in(backend);
  if (in.Open(kx::kDefaultAudioDevice, kx::WaveFormat::Pcm(kRateHz), &event) != kx::kAudioOk) {
    state.SkipWithError("the null PCM did not open");
    return;
  }
  Blocks blocks;
  for (kx::WaveBlock& b : blocks.block) {
    in.Prepare(b);
    in.AddBuffer(b);
  }
  // Recording starts once all four buffers are queued, so the device has somewhere to put the
  // first samples.
  in.Start();
  int next = 0;
  for (auto _ : state) {
    kx::WaveBlock& b = blocks.block[next];
    if (!AwaitDone(event, b)) {
      state.SkipWithError("a block never came back");
      break;
    }
    in.AddBuffer(b);
    next = (next + 1) % kBlocks;
  }
  in.Close();
  SetBlocks(state);
}

// Opens "default" as mono 16-bit at 8000 Hz; null when either step fails. The caller owns the
// handle and closes it.
snd_pcm_t* OpenBare(snd_pcm_stream_t stream) {
  UseNullAlsa();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", stream, 0) < 0) return nullptr;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRateHz, 1,
                         kBufferUs) < 0) {
    // A handle that opened but refused the parameters is closed here, since the caller only sees
    // null.
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

void BM_BareWritei_Null(benchmark::State& state) {
  snd_pcm_t* pcm = OpenBare(SND_PCM_STREAM_PLAYBACK);
  if (pcm == nullptr) {
    state.SkipWithError("the null PCM did not open");
    return;
  }
  Blocks blocks;
  int next = 0;
  for (auto _ : state) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, blocks.block[next].data, kBlockFrames);
    // Recovers from an interrupted call, an underrun or a suspend, without a message (the last
    // argument). The block is not sent again; the loop goes on with the next.
    if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
    benchmark::DoNotOptimize(n);
    next = (next + 1) % kBlocks;
  }
  snd_pcm_close(pcm);
  SetBlocks(state);
}

void BM_BareReadi_Null(benchmark::State& state) {
  snd_pcm_t* pcm = OpenBare(SND_PCM_STREAM_CAPTURE);
  if (pcm == nullptr) {
    state.SkipWithError("the null PCM did not open");
    return;
  }
  Blocks blocks;
  int next = 0;
  for (auto _ : state) {
    // Reads over the tone in the blocks, which nothing in this loop needs afterwards.
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, blocks.block[next].data, kBlockFrames);
    if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
    benchmark::DoNotOptimize(n);
    next = (next + 1) % kBlocks;
  }
  snd_pcm_close(pcm);
  SetBlocks(state);
}

// A call's packets: 120 ms blocks of a voiced sound, three GSM 6.10 blocks (195 bytes) each.
std::vector<std::vector<uint8_t>> GsmPackets(int count) {
  // One encoder codes all packets, so its state carries over from packet to packet as it would in
  // one call.
  morvelta::GsmEncoder encoder;
  encoder.Open(morvelta::PcmFormat{});
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(kBlockFrames);
  for (int p = 0; p < count; ++p) {
    for (size_t i = 0; i < pcm.size(); ++i) {
      // Time runs on across packets, which keeps the wave unbroken: packet 1 starts at sample 960,
      // that is 0.12 s.
      const double t = static_cast<double>(p * kBlockFrames + i) / kRateHz;
      double v = 0;
      for (int k = 1; k < 20; ++k) v += std::sin(2 * std::numbers::pi * 130 * k * t) / k;
      pcm[i] = static_cast<int16_t>(6000 * v);
    }
    std::vector<uint8_t> packet(1024);
    const int n = encoder.Convert(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2,
                                  packet.data(), packet.size());
    // A failed or empty conversion gives an empty packet, so the packet count still matches
    // `count`.
    packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
    packets.push_back(std::move(packet));
  }
  return packets;
}

constexpr int kPackets = 64;

// Manual time and a fixed random seed make the device side repeat from run to run. Only Play is
// timed.
void BM_PlayerPlay_Gsm(benchmark::State& state) {
  const auto packets = GsmPackets(kPackets);
  kx::ManualClock clock(1000);
  kx::SeededRandom random(5);
  kx::VirtualAudioBackend backend(clock, random);
  morvelta::EchoControl echo(clock, random);
  echo.SetMode(0);
  morvelta::ProcessSettings settings;
  morvelta::AudioPlayer player(backend, echo, settings, clock, random);
  morvelta::MediaFormat format;
  format.SetAudio(kRateHz, morvelta::kAudioTagGsm610, 120);
  if (!player.Open(kx::kDefaultAudioDevice, &format)) {
    state.SkipWithError("the player did not open");
    return;
  }
  int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(player.Play(packets[next].data(), packets[next].size()));
    // The packet's time passes on the device (not timed), so that blocks keep coming back.
    state.PauseTiming();
    // Time has to move before Pump, since this clock stands still by itself; 120 ms is the length
    // of one packet.
    clock.Advance(std::chrono::milliseconds(120));
    backend.Pump();
    state.ResumeTiming();
    next = (next + 1) % kPackets;
  }
  player.Close();
  SetBlocks(state);
}

void BM_LibgsmDecode_Gsm(benchmark::State& state) {
  const auto packets = GsmPackets(kPackets);
  gsm handle = gsm_create();
  int on = 1;
  gsm_option(handle, GSM_OPT_WAV49, &on);
  gsm_signal pcm[320];
  int next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = packets[next];
    for (size_t at = 0; at + 65 <= packet.size(); at += 65) {
      // gsm_decode takes a non-const pointer although it only reads the frame, hence the casts.
      gsm_decode(handle, const_cast<uint8_t*>(packet.data() + at), pcm);
      gsm_decode(handle, const_cast<uint8_t*>(packet.data() + at + 33), pcm + 160);
      benchmark::DoNotOptimize(pcm);
    }
    next = (next + 1) % kPackets;
  }
  gsm_destroy(handle);
  SetBlocks(state);
}

}  // namespace

// Wall-clock time, because the layer does part of its work on another thread, which this thread's
// CPU time would miss. The bare loops use it too, so that the pairs can be compared.
BENCHMARK(BM_WaveOut_Null)->UseRealTime();
BENCHMARK(BM_BareWritei_Null)->UseRealTime();
BENCHMARK(BM_WaveIn_Null)->UseRealTime();
BENCHMARK(BM_BareReadi_Null)->UseRealTime();
BENCHMARK(BM_PlayerPlay_Gsm);
BENCHMARK(BM_LibgsmDecode_Gsm);
BENCHMARK_MAIN();
