// The codec library against libvpx called directly with the same settings: encode and decode
// time per frame at 320x240 and 640x480. The library's share is the frame header, the output
// copy and the checks; the goal is within 10% of libvpx alone. On a shared machine run with
// --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true and compare medians.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/vpx_bench_encoder.h"
#include "platform/xcl/xcl.h"

namespace {

// The pictures are made before timing starts; longer runs go round the clip again, so picture 59
// is followed by picture 0.
constexpr int kClipFrames = 60;
// Per-frame budgets of about 5.4 kB (320x240) and 21 kB (640x480).
std::uint32_t RateFor(int width) { return width <= 320 ? 300 : 1200; }

// A moving gradient with a little noise: enough detail that the encoder works for its budget.
std::vector<std::vector<std::uint8_t>> Clip(int width, int height) {
  // The fixed seed gives the same pictures on each call, so the library and libvpx are measured on
  // identical input.
  std::mt19937 random(5);
  std::vector<std::vector<std::uint8_t>> clip;
  for (int t = 0; t < kClipFrames; ++t) {
    // I420 takes 3/2 bytes a pixel: 320x240 has 76800 luma bytes and 115200 in all. The loops
    // below write luma only, so the fill of 128 stays in both chroma planes as neutral grey.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // From one frame to the next the first wave moves 3 pixels left and the second 2 pixels
        // down. The noise lies between -3 and 3, which keeps the sum between 25 and 231, inside
        // the clamp's range.
        const double v = 128 + 60 * std::sin((x + 3 * t) / 40.0) +
                         40 * std::cos((y - 2 * t) / 30.0) + static_cast<int>(random() % 7) - 3;
        frame[y * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    clip.push_back(std::move(frame));
  }
  return clip;
}

// Packs the rate into the block's first four bytes, low byte first, and adds a check byte. A rate
// of 300 gives the bytes 44, 1, 0, 0 and 1200 gives 176, 4, 0, 0.
void SetRate(XCcodecContext& ctx, std::uint32_t rate) {
  std::uint8_t block[XC_RATE_BLOCK_BYTES] = {};
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(rate >> (8 * i));
  std::uint8_t check = XC_RATE_CHECK_CONSTANT;
  // The loop also passes over the check byte's own place, which is still zero as long as it lies
  // beyond the four rate bytes. Once the check is stored, the XOR of the whole block equals the
  // constant.
  for (int i = 0; i < XC_RATE_BLOCK_BYTES; ++i) check ^= block[i];
  block[XC_RATE_CHECK_OFFSET] = check;
  XCcodecSetBitrate(&ctx, block);
}

// Ties a codec context to a scope, so that the early returns on an error release it too. The
// constructor only fills in fields: XCcodecInit has to follow before any frame is coded, and
// XCcodecRelease runs even when that init failed.
struct Context {
  XCcodecContext ctx{};
  Context(int mode, int width, int height) {
    ctx.mode = mode;
    ctx.width = width;
    ctx.height = height;
    // At 7 frames a second, a rate of 300 read as kilobits gives 300000 / 8 / 7, about 5357 bytes
    // a frame, which is the 5.4 kB named at RateFor.
    ctx.budget_fps = 7;
    // Far longer than the clip, so that no periodic key frame falls inside it. BM_VpxEncode passes
    // the same number to keep the two encoders comparable.
    ctx.key_interval = 10000000;
    ctx.out_pixel_code = XC_PIXEL_I420;
  }
  ~Context() { XCcodecRelease(&ctx); }
};

// The frames of the clip as the library encodes them (header included).
std::vector<std::vector<std::uint8_t>> EncodedClip(int width, int height) {
  const auto clip = Clip(width, height);
  Context encoder(XC_MODE_ENCODE, width, height);
  XCcodecInit(&encoder.ctx);
  SetRate(encoder.ctx, RateFor(width));
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& picture : clip) {
    std::memcpy(encoder.ctx.input_frame, picture.data(), picture.size());
    encoder.ctx.key_flag = 0;
    // The empty result is how the decode benchmarks learn of a failure; frames encoded before it
    // are dropped.
    if (XCcodecCompressFrame(&encoder.ctx) != XC_OK) return {};
    // Each frame gets its own copy, because the context is released when this function returns.
    frames.emplace_back(encoder.ctx.compressed,
                        encoder.ctx.compressed + encoder.ctx.compressed_size);
  }
  return frames;
}

// Times the copy into the input frame together with the encode call. Making the clip, the init and
// the rate setting stay outside the timed loop.
void BM_XclEncode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto clip = Clip(width, height);
  Context encoder(XC_MODE_ENCODE, width, height);
  if (XCcodecInit(&encoder.ctx) != XC_OK) return state.SkipWithError("init failed");
  SetRate(encoder.ctx, RateFor(width));
  std::size_t n = 0;
  for (auto _ : state) {
    // The engine's adapter copies every picture into the library's input frame.
    const auto& picture = clip[n++ % clip.size()];
    std::memcpy(encoder.ctx.input_frame, picture.data(), picture.size());
    encoder.ctx.key_flag = 0;  // in and out: the last frame's answer must not force a key
    if (XCcodecCompressFrame(&encoder.ctx) != XC_OK) return state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(encoder.ctx.compressed);
  }
}

// The baseline for BM_XclEncode, with the same clip, rate and key interval, but the picture is
// wrapped in place instead of copied first. The clip is not const because Encode takes a mutable
// pointer.
void BM_VpxEncode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  auto clip = Clip(width, height);
  kx::bench::VpxBenchEncoder encoder;
  if (!encoder.Open(width, height, 10000000, RateFor(width))) {
    return state.SkipWithError("init failed");
  }
  std::size_t n = 0;
  for (auto _ : state) encoder.Encode(clip[n++ % clip.size()].data(), false);
}

// Encodes the whole clip before the loop, so that only decoding is timed.
void BM_XclDecode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto frames = EncodedClip(width, height);
  if (frames.empty()) return state.SkipWithError("encode failed");
  Context decoder(XC_MODE_DECODE, width, height);
  if (XCcodecInit(&decoder.ctx) != XC_OK) return state.SkipWithError("init failed");
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 3 / 2);
  // Set once: each decoded picture goes to this same buffer.
  decoder.ctx.output = picture.data();
  std::size_t n = 0;
  for (auto _ : state) {
    // Frames have to go in stream order, as later ones are predicted from earlier ones. After the
    // last frame the count wraps to frame 0, the stream's opening key frame, which starts the
    // prediction afresh.
    const auto& frame = frames[n++ % frames.size()];
    decoder.ctx.compressed = frame.data();
    decoder.ctx.compressed_size = static_cast<std::uint32_t>(frame.size());
    if (XCcodecDecompressFrame(&decoder.ctx) != XC_OK) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(picture.data());
  }
}

// Decodes the library's own frames with libvpx alone and leaves each picture in libvpx's memory,
// so no copy out is counted.
void BM_VpxDecode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto frames = EncodedClip(width, height);
  if (frames.empty()) return state.SkipWithError("encode failed");
  vpx_codec_ctx_t codec;
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.w = static_cast<unsigned>(width);
  cfg.h = static_cast<unsigned>(height);
  if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
    return state.SkipWithError("init failed");
  }
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& frame = frames[n++ % frames.size()];
    // libvpx takes bare VP8 data, so the library's header is stepped over in the pointer and taken
    // off the size as well.
    vpx_codec_decode(&codec, frame.data() + XC_FRAME_HEADER_BYTES,
                     static_cast<unsigned>(frame.size() - XC_FRAME_HEADER_BYTES), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    benchmark::DoNotOptimize(vpx_codec_get_frame(&codec, &iter));
  }
  vpx_codec_destroy(&codec);
}

// libvpx plus handing the picture over into the caller's I420 buffer, which is the work the
// library's decode call does (VP8 cannot decode into a buffer the caller provides).
void BM_VpxDecodeCopy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto frames = EncodedClip(width, height);
  if (frames.empty()) return state.SkipWithError("encode failed");
  vpx_codec_ctx_t codec;
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.w = static_cast<unsigned>(width);
  cfg.h = static_cast<unsigned>(height);
  if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
    return state.SkipWithError("init failed");
  }
  // The size of the Y plane, 76800 at 320x240. Each chroma plane is a quarter of it, so U starts
  // at 76800 and V at 5/4 of luma, 96000.
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> picture(luma * 3 / 2);
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& frame = frames[n++ % frames.size()];
    vpx_codec_decode(&codec, frame.data() + XC_FRAME_HEADER_BYTES,
                     static_cast<unsigned>(frame.size() - XC_FRAME_HEADER_BYTES), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&codec, &iter);
    if (image == nullptr) return state.SkipWithError("decode failed");
    // libvpx's rows may be wider than the picture, so each plane is copied with its own stride
    // into packed rows of width and width / 2 bytes.
    libyuv::I420Copy(image->planes[0], image->stride[0], image->planes[1], image->stride[1],
                     image->planes[2], image->stride[2], picture.data(), width,
                     picture.data() + luma, width / 2, picture.data() + luma * 5 / 4, width / 2,
                     width, height);
    benchmark::DoNotOptimize(picture.data());
  }
  vpx_codec_destroy(&codec);
}

// Gives each benchmark the same sizes, so that their results compare line by line. The first
// argument is read back as range(0), the width, and the second as range(1), the height.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_XclEncode)->Apply(Sizes);
BENCHMARK(BM_VpxEncode)->Apply(Sizes);
BENCHMARK(BM_XclDecode)->Apply(Sizes);
BENCHMARK(BM_VpxDecode)->Apply(Sizes);
BENCHMARK(BM_VpxDecodeCopy)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
