#pragma once

// What a kxclient printed about media, read back from its JSON lines: the pictures a render
// window presented (with the synthetic camera's block code) and the packets the media tap saw.
//
// Threads: pure functions over copies of the lines.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/session/kxclient_process.h"

namespace kx::testing {

struct PresentedPicture {
  uint32_t counter = 0;     // the camera's frame counter (16 bits)
  uint32_t capture_ms = 0;  // low 16 bits of the capture time
  uint32_t present_ms = 0;
  uint32_t latency_ms = 0;  // capture to present, on the clock both processes share
};

// The pictures `window` presented whose block code read, in the order they came.
std::vector<PresentedPicture> PicturesIn(const std::vector<Json>& lines, const std::string& window);

// Whether every picture's counter is above the one before (16-bit counters, so a step of
// less than half the range counts as forward).
bool CountersIncrease(const std::vector<PresentedPicture>& pictures);

// Of the frames `sent` shows with counters from the first to the last counter `received`
// shows, the share that `received` shows too (the same counter and capture time); 0 when
// nothing was received.
double ShareArrived(const std::vector<PresentedPicture>& sent,
                    const std::vector<PresentedPicture>& received);

// Media tap lines per (stream name, track).
std::map<std::pair<std::string, int>, uint64_t> TapCounts(const std::vector<Json>& lines);

}  // namespace kx::testing
