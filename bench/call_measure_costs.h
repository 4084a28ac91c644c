#pragma once

// What two of the measured call's own parts cost per picture, timed in this process at the
// call's picture size: the synthetic camera drawing a frame, and the renderer drawing the
// preview picture (taken from the encoder's buffer as a video source does). Neither is work
// the engine does for a user, so the measurement counts them out of a side's share.
//
// Threads: any; each call builds its own camera picture and renderer.

namespace kx::bench {

struct MeasurementCosts {
  double camera_draw_ms = 0;   // thread CPU time per frame
  double preview_draw_ms = 0;  // thread CPU time per picture
};

MeasurementCosts TimeMeasurementCosts(int width, int height);

}  // namespace kx::bench
