#pragma once

// The stream channels' time limits that tests shorten: the accumulated write (or read)
// time-outs that replace a connection, and the wait of an accepted connection whose hello
// matches no channel. Process-wide; any thread may read them, tests set them between runs.

#include <cstdint>

#include "engine/net/stream/stream_constants.h"

namespace morvelta {

struct StreamTimings {
  uint32_t replace_after_ms = kStreamReplaceAfterMs;
  uint32_t unmatched_wait_ms = kUnmatchedWaitMs;
  uint32_t unmatched_recheck_ms = kUnmatchedRecheckMs;
};

StreamTimings GetStreamTimings();
// Zero fields are taken as 1 ms.
void SetStreamTimings(const StreamTimings& timings);

}  // namespace morvelta
