// Our codec wrappers against the libraries called directly on the same 10 s of audio: what the
// converter's buffering, copies and frame splitting cost on top of libgsm and libavcodec.
#include <benchmark/benchmark.h>
#include <gsm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"

namespace {

// The sender's block: 1920 PCM bytes (120 ms) per call, as the capture source hands them over.
constexpr size_t kCallPcmBytes = 1920;
// About 10 s, in whole sender blocks, so that both sides code exactly the same frames (a block
// is 3 GSM blocks of 320 samples and 4 G.723.1 frames of 240).
constexpr size_t kSamples = kCallPcmBytes / 2 * 84;
// The exact divisions are what let one pass mean the same work on both sides: 84 blocks of 960
// samples make 80640 samples, which are 252 GSM blocks of 320 or 336 G.723.1 frames of 240. With a
// remainder, the loops would drop different tails.
static_assert(kSamples % (kCallPcmBytes / 2) == 0 && kSamples % 320 == 0 && kSamples % 240 == 0);

// Builds a deterministic signal: 24 harmonics of 130 Hz, each weaker by its number, so the highest
// is 3120 Hz and stays under the 4000 Hz limit of 8000 Hz sampling.
std::vector<int16_t> Speechish() {
  std::vector<int16_t> out(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / 8000;
    double v = 0;
    for (int k = 1; k < 25; ++k) v += std::sin(2 * std::numbers::pi * 130 * k * t) / k;
    // The 3 Hz envelope moves between 0.2 and 1.0. The harmonic sum peaks near 1.85, so the
    // largest sample is about 11100 and the cast to int16_t cannot overflow.
    out[i] = static_cast<int16_t>(v * 6000 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)));
  }
  return out;
}

// The same samples in host byte order, for the wrappers, which take bytes where the direct loops
// take int16_t.
std::vector<uint8_t> PcmBytes() {
  const auto samples = Speechish();
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Encodes `pcm` in sender-sized calls; the coded stream.
std::vector<uint8_t> EncodeWith(morvelta::AcmConverter& encoder, const std::vector<uint8_t>& pcm) {
  // Coded audio is much shorter than PCM (65 bytes for 640 in GSM, 24 for 480 in G.723.1), so a
  // buffer of the input's size has room for the stream before it is cut to the total.
  std::vector<uint8_t> out(pcm.size());
  size_t total = 0;
  for (size_t at = 0; at + kCallPcmBytes <= pcm.size(); at += kCallPcmBytes) {
    // Each call appends behind the bytes counted so far and is offered only the room left. For
    // GSM, 84 calls of 195 bytes add up to 16380.
    total += static_cast<size_t>(
        encoder.Convert(pcm.data() + at, kCallPcmBytes, out.data() + total, out.size() - total));
  }
  out.resize(total);
  return out;
}

// Call after the timing loop, when iterations() is final. One iteration is 10.08 s of audio, so
// 100 iterations in 2 s show as 504.
void SetSeconds(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSamples / 8000, benchmark::Counter::kIsRate);
}

// Opening the encoder stays outside the timed loop, and its state runs on from one pass to the
// next, as the direct version's handle does. Each call overwrites the start of `out`, since only
// the cost is wanted.
void BM_GsmEncode_Wrapper(benchmark::State& state) {
  const auto pcm = PcmBytes();
  morvelta::GsmEncoder encoder;
  encoder.Open({});
  std::vector<uint8_t> out(4096);
  for (auto _ : state) {
    for (size_t at = 0; at + kCallPcmBytes <= pcm.size(); at += kCallPcmBytes) {
      benchmark::DoNotOptimize(
          encoder.Convert(pcm.data() + at, kCallPcmBytes, out.data(), out.size()));
    }
  }
  SetSeconds(state);
}

void BM_GsmEncode_Direct(benchmark::State& state) {
  auto samples = Speechish();
  gsm handle = gsm_create();
  int on = 1;
  // WAV49 selects the layout that packs two 160-sample frames into 65 bytes. It makes the handle
  // alternate between a first and a second frame, so calls have to come in pairs.
  gsm_option(handle, GSM_OPT_WAV49, &on);
  uint8_t block[65];
  for (auto _ : state) {
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
      gsm_encode(handle, samples.data() + at, block);
      // Two frames of 260 bits fill 65 bytes exactly, so they meet in the middle of a byte. The
      // first call writes 32 whole bytes and keeps its last four bits in the handle; the second
      // starts at offset 32 with those bits.
      gsm_encode(handle, samples.data() + at + 160, block + 32);
      benchmark::DoNotOptimize(block);
    }
  }
  gsm_destroy(handle);
  SetSeconds(state);
}

// The input is coded before timing starts, with our own encoder, so the wrapper and direct
// decoders read identical streams.
void BM_GsmDecode_Wrapper(benchmark::State& state) {
  morvelta::GsmEncoder encoder;
  encoder.Open({});
  const auto blocks = EncodeWith(encoder, PcmBytes());
  morvelta::GsmDecoder decoder;
  decoder.Open({});
  std::vector<uint8_t> out(100000);
  // The player's packets: the blocks of one sender call (195 bytes).
  const size_t packet = kCallPcmBytes / 640 * 65;
  for (auto _ : state) {
    for (size_t at = 0; at + packet <= blocks.size(); at += packet) {
      benchmark::DoNotOptimize(decoder.Convert(blocks.data() + at, packet, out.data(), out.size()));
    }
  }
  SetSeconds(state);
}

// Goes through the same stream block by block rather than in packets of three, as libgsm has no
// larger unit than the frame.
void BM_GsmDecode_Direct(benchmark::State& state) {
  morvelta::GsmEncoder encoder;
  encoder.Open({});
  auto blocks = EncodeWith(encoder, PcmBytes());
  gsm handle = gsm_create();
  int on = 1;
  gsm_option(handle, GSM_OPT_WAV49, &on);
  gsm_signal pcm[320];
  for (auto _ : state) {
    for (size_t at = 0; at + 65 <= blocks.size(); at += 65) {
      gsm_decode(handle, blocks.data() + at, pcm);
      // Decoding splits the pair at 33, not 32 as encoding does: the first call has to read the
      // shared byte and leaves its spare four bits in the handle for the second, which reads the
      // remaining 32 bytes.
      gsm_decode(handle, blocks.data() + at + 33, pcm + 160);
      benchmark::DoNotOptimize(pcm);
    }
  }
  gsm_destroy(handle);
  SetSeconds(state);
}

// One call of 1920 bytes holds four frames of 480 PCM bytes, so it yields 96 coded bytes, well
// within `out`.
void BM_G7231Encode_Wrapper(benchmark::State& state) {
  const auto pcm = PcmBytes();
  morvelta::G7231Encoder encoder;
  encoder.Open({});
  std::vector<uint8_t> out(4096);
  for (auto _ : state) {
    for (size_t at = 0; at + kCallPcmBytes <= pcm.size(); at += kCallPcmBytes) {
      benchmark::DoNotOptimize(
          encoder.Convert(pcm.data() + at, kCallPcmBytes, out.data(), out.size()));
    }
  }
  SetSeconds(state);
}

// The codec context, frame and packet are allocated once and reused, so the loop times the copy
// into the frame and the coding, not the set-up.
void BM_G7231Encode_Direct(benchmark::State& state) {
  const auto samples = Speechish();
  // This level holds for the whole process, so it also covers the benchmarks that run later.
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 8000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  // 6300 bit/s is the rate with 24-byte frames, the size the decode benchmarks step by. Like the
  // other parameters, it must be set before avcodec_open2.
  context->bit_rate = 6300;
  av_channel_layout_default(&context->ch_layout, 1);
  avcodec_open2(context, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_S16;
  frame->nb_samples = 240;
  av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  // The buffer is sized from the format, sample count and channel layout, so all three have to be
  // set first.
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  for (auto _ : state) {
    for (size_t at = 0; at + 240 <= samples.size(); at += 240) {
      // The encoder may still hold a reference to the frame's buffer from the last send; this
      // gives the frame a buffer of its own before the samples are overwritten.
      av_frame_make_writable(frame);
      std::memcpy(frame->data[0], samples.data() + at, 480);
      avcodec_send_frame(context, frame);
      avcodec_receive_packet(context, packet);
      benchmark::DoNotOptimize(packet->data);
      // Drops the coded data but keeps the packet itself for the next receive.
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  SetSeconds(state);
}

void BM_G7231Decode_Wrapper(benchmark::State& state) {
  morvelta::G7231Encoder encoder;
  encoder.Open({});
  const auto frames = EncodeWith(encoder, PcmBytes());
  morvelta::G7231Decoder decoder;
  decoder.Open({});
  std::vector<uint8_t> out(100000);
  const size_t packet = kCallPcmBytes / 480 * 24;  // 96 bytes per sender call
  for (auto _ : state) {
    for (size_t at = 0; at + packet <= frames.size(); at += packet) {
      benchmark::DoNotOptimize(decoder.Convert(frames.data() + at, packet, out.data(), out.size()));
    }
  }
  SetSeconds(state);
}

// Feeds 24-byte frames one at a time and copies the samples out, so that, like the wrapper, it
// ends with PCM in a buffer of the caller's.
void BM_G7231Decode_Direct(benchmark::State& state) {
  morvelta::G7231Encoder encoder;
  encoder.Open({});
  const auto frames = EncodeWith(encoder, PcmBytes());
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  // A private option of the decoder: priv_data exists once the context was allocated for this
  // codec, and the option has to be set before avcodec_open2. It turns the postfilter off.
  av_opt_set_int(context->priv_data, "postfilter", 0, 0);
  avcodec_open2(context, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, 24);
  std::vector<int16_t> pcm(240);
  for (auto _ : state) {
    for (size_t at = 0; at + 24 <= frames.size(); at += 24) {
      std::memcpy(packet->data, frames.data() + at, 24);
      avcodec_send_packet(context, packet);
      avcodec_receive_frame(context, frame);
      // With one channel the whole frame lies in data[0], whether the format is planar or
      // interleaved: 240 samples, 480 bytes. The copy must come before av_frame_unref releases
      // them.
      std::memcpy(pcm.data(), frame->data[0], 480);
      av_frame_unref(frame);
      benchmark::DoNotOptimize(pcm.data());
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  SetSeconds(state);
}

BENCHMARK(BM_GsmEncode_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmEncode_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDecode_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDecode_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G7231Encode_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G7231Encode_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G7231Decode_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G7231Decode_Direct)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
