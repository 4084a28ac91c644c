// The receiver's work per 640x480 frame against the libraries doing the decoding and the
// colour conversion alone, in the same run. Ours: the frame's pieces reassembled, decoded into
// a playout slot, timed, shown by PlayDue through the renderer into a null window of the
// frame's size. Theirs: libvpx decoding the same frame and libyuv converting it to 32-bit RGB.
// Compare Ours/... with Libs/...; the goal is within 1.25x. Also one scheduler tick for 8 and
// 16 receivers. On a shared machine run with
// --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true and compare medians.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/split_frame.h"
#include "engine/media/packet/video_frame_prefix.h"
#include "engine/media/receivers/playout/playout_scheduler.h"
#include "engine/media/receivers/playout/renderer_playout_sink.h"
#include "engine/media/receivers/playout/video_playout_queue.h"
#include "engine/media/video/codec/bitmap_header_fields.h"
#include "engine/media/video/codec/video_codec.h"
#include "engine/media/video/codec/video_decoder.h"
#include "engine/media/video/format/video_format.h"
#include "engine/media/video/render/gdi_renderer.h"
#include "platform/sys/manual_clock.h"
#include "platform/xcl/xcl.h"

namespace {

using morvelta::VideoFormat;
using morvelta::VideoFormatId;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kClipFrames = 60;
constexpr uint32_t kIntervalMs = 33;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

std::array<uint8_t, morvelta::kBitmapHeaderBytes> I420Header(int width = kWidth,
                                                             int height = kHeight) {
  morvelta::BitmapHeader header;
  VideoFormat(nullptr, VideoFormatId::kI420, height, width).ToBitmapHeader(&header);
  return header.Bytes();
}

// A moving gradient with a little noise, encoded by the engine's codec adapter: a key frame
// first, predicted frames after it.
std::vector<std::vector<uint8_t>> EncodeClip(int width, int height) {
  std::mt19937 random(5);
  morvelta::VideoCodec codec(morvelta::kFourCcXc02);
  const auto input_header = I420Header(width, height);
  const size_t picture_bytes = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> output_header(morvelta::kOutputHeaderBytes);
  std::vector<uint8_t> output(picture_bytes * 4);
  if (codec.GetOutputFormat(input_header, output_header) != 0 ||
      codec.EncoderOpen(input_header, output_header, 10000000) != 0) {
    return {};
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> picture(picture_bytes, 128);
  for (int t = 0; t < kClipFrames; ++t) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double v = 128 + 60 * std::sin((x + 3 * t) / 40.0) +
                         40 * std::cos((y - 2 * t) / 30.0) + static_cast<int>(random() % 7) - 3;
        picture[static_cast<size_t>(y) * width + x] =
            static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    morvelta::CompressRecord record;
    record.flags = t == 0 ? morvelta::kCompressKeyFrame : 0;
    record.output_header = output_header;
    record.output = output;
    record.input_header = input_header;
    record.input = picture;
    if (codec.Encode(record) != 0) return {};
    frames.emplace_back(output.begin(),
                        output.begin() + morvelta::bitmap_header::ImageSize(output_header));
  }
  return frames;
}

// Encoded once per size for all benchmarks of the run.
const std::vector<std::vector<uint8_t>>& EncodedClip(int width = kWidth, int height = kHeight) {
  static std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> clips;
  auto found = clips.find({width, height});
  if (found == clips.end())
    found = clips.emplace(std::pair{width, height}, EncodeClip(width, height)).first;
  return found->second;
}

// The pieces the sender writes for each frame of the clip.
std::vector<std::vector<std::vector<uint8_t>>> PiecesOf(
    const std::vector<std::vector<uint8_t>>& clip) {
  std::vector<std::vector<std::vector<uint8_t>>> all;
  uint8_t number = 0;
  for (const auto& compressed : clip) {
    std::vector<uint8_t> frame;
    morvelta::ByteWriter writer(frame);
    morvelta::WriteVideoFramePrefix({all.empty(), kIntervalMs}, writer);
    writer.WriteBytes(compressed);
    std::vector<std::vector<uint8_t>> pieces;
    morvelta::SplitFrame(frame, morvelta::kFragmentBytes, 48, ++number, pieces);
    all.push_back(std::move(pieces));
  }
  return all;
}

// A window of the frame's size that takes the picture without copying it.
struct NullWindow {
  explicit NullWindow(int window_width = kWidth, int window_height = kHeight)
      : width(window_width), height(window_height) {}
  static void Size(void* user, int* width, int* height) {
    *width = static_cast<NullWindow*>(user)->width;
    *height = static_cast<NullWindow*>(user)->height;
  }
  static int Present(void*, const uint8_t* pixels, int, int, int) {
    benchmark::DoNotOptimize(pixels);
    return 0;
  }
  int width;
  int height;
  KXRenderWindow window{&NullWindow::Size, &NullWindow::Present, this};
};

// The receiver's path up to the playout slot, PlayDue dropping the due frame: what the renderer
// adds is the difference to the line above.
void Ours_AssembleAndDecode640x480(benchmark::State& state) {
  const auto& clip = EncodedClip();
  if (clip.empty()) return state.SkipWithError("encode failed");
  const auto pieces = PiecesOf(clip);
  kx::ManualClock clock;
  morvelta::VideoDecoder decoder;
  if (decoder.Open(I420Header(), morvelta::kFourCcXc02) != 0) {
    return state.SkipWithError("decoder open failed");
  }
  morvelta::VideoPlayoutParts parts;
  parts.decoder = &decoder;
  morvelta::VideoPlayoutQueue queue(clock, std::move(parts));
  size_t n = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    for (const auto& piece : pieces[n++ % pieces.size()]) failed += queue.Add(piece) ? 0 : 1;
    clock.Advance(std::chrono::milliseconds(kIntervalMs));
    queue.PlayDue();
  }
  if (failed != 0) state.SkipWithError("a piece was refused");
}
BENCHMARK(Ours_AssembleAndDecode640x480);

void Ours_ReceiveFrame640x480(benchmark::State& state) {
  const auto& clip = EncodedClip();
  if (clip.empty()) return state.SkipWithError("encode failed");
  const auto pieces = PiecesOf(clip);
  kx::ManualClock clock;
  morvelta::ProcessSettings settings;
  morvelta::EngineNode owner("Peer>", nullptr, nullptr, false);
  morvelta::GdiRenderer renderer(&owner, clock, settings);
  std::vector<uint8_t> render_buffer(kPictureBytes * 2);
  NullWindow window;
  if (renderer.Init(&window.window, render_buffer.data(),
                    VideoFormat(nullptr, VideoFormatId::kI420, kHeight, kWidth)) != 0) {
    return state.SkipWithError("renderer init failed");
  }
  morvelta::RendererPlayoutSink sink(renderer, render_buffer, &window.window);
  morvelta::VideoDecoder decoder;
  if (decoder.Open(I420Header(), morvelta::kFourCcXc02) != 0) {
    return state.SkipWithError("decoder open failed");
  }
  morvelta::VideoPlayoutParts parts;
  parts.decoder = &decoder;
  parts.sink = &sink;
  morvelta::VideoPlayoutQueue queue(clock, std::move(parts));
  size_t n = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    for (const auto& piece : pieces[n++ % pieces.size()]) failed += queue.Add(piece) ? 0 : 1;
    clock.Advance(std::chrono::milliseconds(kIntervalMs));
    queue.PlayDue();
  }
  if (failed != 0) state.SkipWithError("a piece was refused");
  state.counters["shown"] = static_cast<double>(queue.read_index());
}
BENCHMARK(Ours_ReceiveFrame640x480);

// libvpx's VP8 decoder for the clip's size, on one thread like the codec adapter's.
bool OpenDecoder(vpx_codec_ctx_t* codec) {
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.w = kWidth;
  cfg.h = kHeight;
  return vpx_codec_dec_init(codec, vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
}

void Libs_VpxDecodeAndI420ToArgb640x480(benchmark::State& state) {
  const auto& clip = EncodedClip();
  if (clip.empty()) return state.SkipWithError("encode failed");
  vpx_codec_ctx_t codec;
  if (!OpenDecoder(&codec)) return state.SkipWithError("init failed");
  std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4);
  size_t n = 0;
  for (auto _ : state) {
    const auto& frame = clip[n++ % clip.size()];
    vpx_codec_decode(&codec, frame.data() + XC_FRAME_HEADER_BYTES,
                     static_cast<unsigned>(frame.size() - XC_FRAME_HEADER_BYTES), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&codec, &iter);
    if (image == nullptr) return state.SkipWithError("decode failed");
    libyuv::I420ToARGB(image->planes[0], image->stride[0], image->planes[1], image->stride[1],
                       image->planes[2], image->stride[2], argb.data(), kWidth * 4, kWidth,
                       -kHeight);
    benchmark::DoNotOptimize(argb.data());
  }
  vpx_codec_destroy(&codec);
}
BENCHMARK(Libs_VpxDecodeAndI420ToArgb640x480);

// libvpx handing the picture over into a buffer of the caller's, which the codec adapter's
// decode does (VP8 cannot decode into a buffer the caller provides).
void Libs_VpxDecodeCopy640x480(benchmark::State& state) {
  const auto& clip = EncodedClip();
  if (clip.empty()) return state.SkipWithError("encode failed");
  vpx_codec_ctx_t codec;
  if (!OpenDecoder(&codec)) return state.SkipWithError("init failed");
  std::vector<uint8_t> picture(kPictureBytes);
  constexpr size_t kLuma = static_cast<size_t>(kWidth) * kHeight;
  size_t n = 0;
  for (auto _ : state) {
    const auto& frame = clip[n++ % clip.size()];
    vpx_codec_decode(&codec, frame.data() + XC_FRAME_HEADER_BYTES,
                     static_cast<unsigned>(frame.size() - XC_FRAME_HEADER_BYTES), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&codec, &iter);
    if (image == nullptr) return state.SkipWithError("decode failed");
    libyuv::I420Copy(image->planes[0], image->stride[0], image->planes[1], image->stride[1],
                     image->planes[2], image->stride[2], picture.data(), kWidth,
                     picture.data() + kLuma, kWidth / 2, picture.data() + kLuma * 5 / 4, kWidth / 2,
                     kWidth, kHeight);
    benchmark::DoNotOptimize(picture.data());
  }
  vpx_codec_destroy(&codec);
}
BENCHMARK(Libs_VpxDecodeCopy640x480);

// One scheduler tick over N receivers of 320x240, each showing a frame in it. The frames are
// added with the timer paused; the tick's share is the sum of N draws plus its own overhead.
void Ours_SchedulerTick320x240(benchmark::State& state) {
  constexpr int kSmallWidth = 320;
  constexpr int kSmallHeight = 240;
  const auto& clip = EncodedClip(kSmallWidth, kSmallHeight);
  if (clip.empty()) return state.SkipWithError("encode failed");
  const auto pieces = PiecesOf(clip);
  const auto receivers = static_cast<size_t>(state.range(0));
  struct Receiver {
    Receiver(kx::ManualClock& clock, morvelta::ProcessSettings& settings)
        : renderer(&owner, clock, settings) {}
    morvelta::EngineNode owner{"Peer>", nullptr, nullptr, false};
    morvelta::GdiRenderer renderer;
    std::vector<uint8_t> render_buffer =
        std::vector<uint8_t>(static_cast<size_t>(kSmallWidth) * kSmallHeight * 3);
    NullWindow window{kSmallWidth, kSmallHeight};
    std::unique_ptr<morvelta::RendererPlayoutSink> sink;
    morvelta::VideoDecoder decoder;
    std::unique_ptr<morvelta::VideoPlayoutQueue> queue;
  };
  kx::ManualClock clock;
  morvelta::ProcessSettings settings;
  morvelta::PlayoutScheduler scheduler;
  std::vector<std::unique_ptr<Receiver>> all;
  for (size_t i = 0; i < receivers; ++i) {
    auto receiver = std::make_unique<Receiver>(clock, settings);
    receiver->renderer.Init(&receiver->window.window, receiver->render_buffer.data(),
                            VideoFormat(nullptr, VideoFormatId::kI420, kSmallHeight, kSmallWidth));
    receiver->sink = std::make_unique<morvelta::RendererPlayoutSink>(
        receiver->renderer, receiver->render_buffer, &receiver->window.window);
    if (receiver->decoder.Open(I420Header(kSmallWidth, kSmallHeight), morvelta::kFourCcXc02) != 0) {
      return state.SkipWithError("decoder open failed");
    }
    morvelta::VideoPlayoutParts parts;
    parts.decoder = &receiver->decoder;
    parts.sink = receiver->sink.get();
    receiver->queue = std::make_unique<morvelta::VideoPlayoutQueue>(clock, std::move(parts));
    scheduler.Register(receiver->queue.get());
    all.push_back(std::move(receiver));
  }
  size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& frame = pieces[n++ % pieces.size()];
    for (auto& receiver : all) {
      for (const auto& piece : frame) receiver->queue->Add(piece);
    }
    clock.Advance(std::chrono::milliseconds(kIntervalMs));
    state.ResumeTiming();
    scheduler.Tick();
  }
  state.counters["shown"] = static_cast<double>(all[0]->queue->read_index());
}
BENCHMARK(Ours_SchedulerTick320x240)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
