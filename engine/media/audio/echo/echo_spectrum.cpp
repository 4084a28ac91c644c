/*
 * Turns blocks of samples into magnitude spectra and supplies the smoothing and halving kernels
 * for spectra and frame-by-bin grids. BlockSpectrum runs the DCT over overlapping frames and
 * finishes with LogSmooth; the other functions work directly on the caller's arrays, the smoothers
 * in place and the downsamplers from one grid into another. No state is kept between calls, so
 * scratch and output buffers belong to the caller.
 */
#include "engine/media/audio/echo/echo_spectrum.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/media/audio/echo/dct256.h"
#include "engine/media/audio/echo/echo_constants.h"

namespace morvelta::echo {
namespace {

constexpr int kBins = kFrameSamples;

}  // namespace

bool BlockSpectrum(const int16_t* x, int n, double* out, float* frame, float* coefficients) {
  double sum[kBins] = {};
  int frames = 0;
  // The bound is strict: n = 256 gives no frame, 257 to 341 give one, and 342 gives two (p = 0 and
  // 85).
  for (int p = 0; p < n - kFrameSamples; p += kSpectrumHopSamples) {
    for (int i = 0; i < kFrameSamples; ++i) frame[i] = static_cast<float>(x[p + i]);
    Dct256::Forward(frame, coefficients);
    for (int k = 0; k < kBins; ++k) sum[k] += std::fabs(coefficients[k]);
    ++frames;
  }
  if (frames == 0) return false;
  // Dividing by the frame count after this gives the same result as dividing before it: the kernel
  // is a weighted geometric mean, so a common factor passes straight through.
  LogSmooth(sum);
  for (int k = 0; k < kBins; ++k) out[k] = sum[k] / frames;
  return true;
}

void LogSmooth(double* v) {
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  double lg[kBins];
  for (int k = 0; k < kBins; ++k) lg[k] = v[k] > 0.0 ? std::log(v[k]) : kMinusInf;
  // -inf in a sum stays -inf (never NaN: no +inf can occur) and exp(-inf) is 0.
  for (int k = 1; k < kBins - 1; ++k) {
    // Neighbours 1, 16, 1 give exp(2 ln 16 / 4) = 4, where the linear kernel would give 8.5, so
    // lone peaks are cut harder.
    const double s = (lg[k - 1] + 2.0 * lg[k] + lg[k + 1]) / 4.0;
    v[k] = std::isfinite(s) ? std::exp(s) : 0.0;
  }
}

void LinearSmooth(double* v, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    // prev carries the left neighbour's value from before this pass; reading v[k - 1] instead
    // would feed already smoothed values back in. An interior 0, 4, 0 becomes 1, 2, 1.
    double prev = v[0];
    v[0] = (v[0] + v[1]) / 2.0;
    for (int k = 1; k < kBins - 1; ++k) {
      const double own = v[k];
      v[k] = (prev + 2.0 * own + v[k + 1]) / 4.0;
      prev = own;
    }
    v[kBins - 1] = (prev + v[kBins - 1]) / 2.0;
  }
}

void SmoothAlongBins(float* grid, int rows, int cols) {
  for (int r = 0; r < rows; ++r) {
    // Needs cols of at least 2, since the first bin reads x[1].
    float* x = grid + static_cast<size_t>(r) * cols;
    float prev = x[0];
    x[0] = (x[0] + x[1]) * 0.5f;
    for (int c = 1; c < cols - 1; ++c) {
      const float own = x[c];
      x[c] = (prev + 2.0f * own + x[c + 1]) * 0.25f;
      prev = own;
    }
    x[cols - 1] = (prev + x[cols - 1]) * 0.5f;
  }
}

void SmoothAlongFrames(float* grid, int rows, int cols, float* scratch) {
  // scratch keeps the previous row as it was before this pass.
  float* first = grid;
  // Needs at least two rows, since the first row is averaged with the one after it.
  std::memcpy(scratch, first, sizeof(float) * cols);
  for (int c = 0; c < cols; ++c) first[c] = (first[c] + first[cols + c]) * 0.5f;
  for (int r = 1; r < rows - 1; ++r) {
    float* x = grid + static_cast<size_t>(r) * cols;
    const float* next = x + cols;
    for (int c = 0; c < cols; ++c) {
      const float own = x[c];
      x[c] = (scratch[c] + 2.0f * own + next[c]) * 0.25f;
      scratch[c] = own;
    }
  }
  float* last = grid + static_cast<size_t>(rows - 1) * cols;
  for (int c = 0; c < cols; ++c) last[c] = (scratch[c] + last[c]) * 0.5f;
}

void DownsampleAlongBins(const float* in, int rows, int cols, float* out) {
  const int half = cols / 2;
  for (int r = 0; r < rows; ++r) {
    const float* x = in + static_cast<size_t>(r) * cols;
    float* y = out + static_cast<size_t>(r) * half;
    y[0] = x[0];
    // With cols = 8, outputs 1 and 2 read x[1..4] and x[3..6]. Output 3 would need x[8], past the
    // row, so it copies x[6] instead.
    for (int o = 1; o < half - 1; ++o) {
      y[o] = (x[2 * o - 1] + x[2 * o + 2]) * 0.125f + (x[2 * o] + x[2 * o + 1]) * 0.375f;
    }
    y[half - 1] = x[2 * (half - 1)];
  }
}

void DownsampleAlongFrames(const float* in, int rows, int cols, float* out) {
  const int half = rows / 2;
  auto row = [&](int r) { return in + static_cast<size_t>(r) * cols; };
  std::memcpy(out, row(0), sizeof(float) * cols);
  for (int o = 1; o < half - 1; ++o) {
    const float* a = row(2 * o - 1);
    const float* b = row(2 * o);
    const float* c = row(2 * o + 1);
    const float* d = row(2 * o + 2);
    float* y = out + static_cast<size_t>(o) * cols;
    for (int k = 0; k < cols; ++k) y[k] = (a[k] + d[k]) * 0.125f + (b[k] + c[k]) * 0.375f;
  }
  std::memcpy(out + static_cast<size_t>(half - 1) * cols, row(2 * (half - 1)),
              sizeof(float) * cols);
}

}  // namespace morvelta::echo
