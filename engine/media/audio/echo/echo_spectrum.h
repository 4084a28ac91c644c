#pragma once

// The echo canceller's building blocks on spectra and grids. Grids are row-major, one row
// per frame and one column per bin.

#include <cstdint>

namespace morvelta::echo {

// Mean absolute 256-point DCT spectrum of x[0..n): frames every 85 samples while the frame
// start is below n - 256, summed, smoothed once in the log domain, divided by the frame
// count. `frame` and `coefficients` are aligned scratch of 256 floats. False (out untouched)
// when n leaves no frame.
bool BlockSpectrum(const int16_t* x, int n, double* out, float* frame, float* coefficients);

// One pass of (v[i-1] + 2 v[i] + v[i+1]) / 4 on the logarithms of 256 values, ends kept. A
// zero anywhere in a neighbourhood gives 0 there rather than NaN.
void LogSmooth(double* v);

// `passes` passes of the same kernel on 256 values; the ends average with their neighbour.
void LinearSmooth(double* v, int passes);

// One smoothing pass along the bins of every row, and along the frames of every column
// (`scratch` holds `cols` floats).
void SmoothAlongBins(float* grid, int rows, int cols);
void SmoothAlongFrames(float* grid, int rows, int cols, float* scratch);

// Halves the columns (cols even) or the rows (rows even):
// o = (x[2o-1] + x[2o+2]) / 8 + 3 (x[2o] + x[2o+1]) / 8, the first and last outputs copying
// x[2o].
void DownsampleAlongBins(const float* in, int rows, int cols, float* out);
void DownsampleAlongFrames(const float* in, int rows, int cols, float* out);

}  // namespace morvelta::echo
