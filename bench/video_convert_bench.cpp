// The converter's routines against libyuv doing the same work, at 320x240 and 640x480. Compare
// each Ours/... line with its Libyuv/... line of the same size; the ratio is what we track.

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/media/video/convert/video_converter.h"

namespace {

using morvelta::VideoConverter;

// The fixed seed gives the same bytes for the same size on every call, so both sides of a pair
// convert identical input and separate runs stay comparable. Each byte is the low eight bits of
// one generator output.
std::vector<uint8_t> RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Arguments are width, then height. There is no third one, so a benchmark registered with this
// must not call FormsOf.
void Sizes(benchmark::internal::Benchmark* bench) { bench->Args({320, 240})->Args({640, 480}); }

// Reads the third argument, which OurSizes supplies: 0 picks kPlain, any other value kFast.
VideoConverter::Forms FormsOf(const benchmark::State& state) {
  return state.range(2) == 0 ? VideoConverter::Forms::kPlain : VideoConverter::Forms::kFast;
}

// Registers four runs per benchmark, both sizes for each form. The form comes last in the reported
// name, so a line ending in /320/240/1 is the kFast run at 320x240.
void OurSizes(benchmark::internal::Benchmark* bench) {
  for (int forms : {0, 1}) bench->Args({320, 240, forms})->Args({640, 480, forms});
}

// A planar I420 frame split into its planes.
struct I420 {
  int width, height;
  std::vector<uint8_t> bytes;
  // Width and height must be even for the plane offsets and the w / 2 chroma strides to fit. At
  // 320x240 the buffer is 115200 bytes: 76800 of luma and 19200 for each chroma plane. Without
  // `random` it stays zero-filled, which is enough for an output.
  I420(int w, int h, bool random) : width(w), height(h), bytes(w * h * 3 / 2) {
    if (random) bytes = RandomBytes(bytes.size());
  }
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + width * height; }
  // V follows luma and the quarter-size U plane: at 320x240 it starts at 76800 * 5 / 4 = 96000.
  uint8_t* v() { return bytes.data() + width * height * 5 / 4; }
};

void Ours_I420ToRgb32(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // Built before the loop, like the buffers, so that set-up and allocation stay out of the timing.
  const VideoConverter converter(FormsOf(state));
  I420 frame(w, h, true);
  std::vector<uint8_t> out(w * h * 4);
  for (auto _ : state) {
    converter.I420ToRgb32(frame.y(), frame.u(), frame.v(), out.data(), w, h, w * 4);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Ours_I420ToRgb32)->Apply(OurSizes);

void Libyuv_I420ToARGB(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  I420 frame(w, h, true);
  std::vector<uint8_t> out(w * h * 4);
  for (auto _ : state) {
    // The negative height makes libyuv turn the picture upside down while converting.
    libyuv::I420ToARGB(frame.y(), w, frame.u(), w / 2, frame.v(), w / 2, out.data(), w * 4, w, -h);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Libyuv_I420ToARGB)->Apply(Sizes);

void Ours_Rgb24ToI420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const VideoConverter converter(FormsOf(state));
  const std::vector<uint8_t> rgb = RandomBytes(w * h * 3);
  I420 out(w, h, false);
  for (auto _ : state) {
    // Here the source stride comes first and height precedes width, unlike the w, h, stride order
    // of I420ToRgb32. All three are plain integers, so a swap would still compile.
    converter.Rgb24ToI420(rgb.data(), out.y(), out.u(), out.v(), w * 3, h, w);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(Ours_Rgb24ToI420)->Apply(OurSizes);

void Libyuv_RGB24ToI420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> rgb = RandomBytes(w * h * 3);
  I420 out(w, h, false);
  for (auto _ : state) {
    libyuv::RGB24ToI420(rgb.data(), w * 3, out.y(), w, out.u(), w / 2, out.v(), w / 2, w, -h);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(Libyuv_RGB24ToI420)->Apply(Sizes);

void Ours_Yuy2ToI420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const VideoConverter converter(FormsOf(state));
  const std::vector<uint8_t> yuy2 = RandomBytes(w * h * 2);
  I420 out(w, h, false);
  for (auto _ : state) {
    converter.Yuy2ToI420(yuy2.data(), out.y(), out.u(), out.v(), w * 2, h, w);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(Ours_Yuy2ToI420)->Apply(OurSizes);

void Libyuv_YUY2ToI420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> yuy2 = RandomBytes(w * h * 2);
  I420 out(w, h, false);
  for (auto _ : state) {
    // The height is positive here: rows keep their order, unlike in the RGB conversions.
    libyuv::YUY2ToI420(yuy2.data(), w * 2, out.y(), w, out.u(), w / 2, out.v(), w / 2, w, h);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(Libyuv_YUY2ToI420)->Apply(Sizes);

// Fixed-ratio up-scaling of a whole I420 frame; `num`/`den` is the ratio.
template <int kNum, int kDen>
void OursUpscale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  VideoConverter converter(FormsOf(state));
  // Multiplying before dividing matters: 320 * 3 / 2 is 480, while kNum / kDen alone would
  // truncate 3/2 to 1.
  I420 src(w, h, true), dst(w * kNum / kDen, h * kNum / kDen, false);
  for (auto _ : state) {
    // Every numerator other than 2 falls through to Upscale15, so only the ratios 2/1 and 3/2 suit
    // this template.
    if constexpr (kNum == 2) {
      converter.Upscale2(src.bytes.data(), dst.bytes.data(), w, h);
    } else {
      converter.Upscale15(src.bytes.data(), dst.bytes.data(), w, h);
    }
    benchmark::DoNotOptimize(dst.bytes.data());
  }
}

template <int kNum, int kDen>
void LibyuvI420Scale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // These also serve as destination strides: at 3/2, 320x240 becomes 480x360 with chroma rows of
  // 240 bytes.
  const int dw = w * kNum / kDen, dh = h * kNum / kDen;
  I420 src(w, h, true), dst(dw, dh, false);
  for (auto _ : state) {
    libyuv::I420Scale(src.y(), w, src.u(), w / 2, src.v(), w / 2, w, h, dst.y(), dw, dst.u(),
                      dw / 2, dst.v(), dw / 2, dw, dh, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
}

// The plain wrapper keeps template arguments out of the reported name.
void Ours_Upscale2(benchmark::State& state) { OursUpscale<2, 1>(state); }
BENCHMARK(Ours_Upscale2)->Apply(OurSizes);
void Libyuv_I420Scale2(benchmark::State& state) { LibyuvI420Scale<2, 1>(state); }
BENCHMARK(Libyuv_I420Scale2)->Apply(Sizes);
void Ours_Upscale15(benchmark::State& state) { OursUpscale<3, 2>(state); }
BENCHMARK(Ours_Upscale15)->Apply(OurSizes);
void Libyuv_I420Scale15(benchmark::State& state) { LibyuvI420Scale<3, 2>(state); }
BENCHMARK(Libyuv_I420Scale15)->Apply(Sizes);

// Free resizing of an RGB32 picture to 1.5 times its size.
void Ours_ResizeRGB32(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = RandomBytes(w * h * 4);
  // Evaluated left to right, this equals the scaled width times the scaled height times four: 480
  // * 360 * 4 = 691200 bytes for a 320x240 source.
  std::vector<uint8_t> dst(w * 3 / 2 * h * 3 / 2 * 4);
  for (auto _ : state) {
    // A static call with no Forms to choose, hence the registration with Sizes rather than
    // OurSizes.
    VideoConverter::ResizeRGB32(src.data(), dst.data(), w, h, w * 3 / 2, h * 3 / 2, 2);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(Ours_ResizeRGB32)->Apply(Sizes);

void Libyuv_ARGBScale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = RandomBytes(w * h * 4);
  std::vector<uint8_t> dst(w * 3 / 2 * h * 3 / 2 * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(src.data(), w * 4, w, h, dst.data(), w * 3 / 2 * 4, w * 3 / 2, h * 3 / 2,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(Libyuv_ARGBScale)->Apply(Sizes);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
