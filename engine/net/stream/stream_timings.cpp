/*
 * Holds each limit in its own atomic, so no lock is needed; a read that overlaps SetStreamTimings
 * may mix old and new values.
 */
#include "engine/net/stream/stream_timings.h"

#include <algorithm>
#include <atomic>

namespace morvelta {
namespace {

// These start at the constants, so the limits apply without a call to SetStreamTimings.
std::atomic<uint32_t> g_replace_after_ms{kStreamReplaceAfterMs};
std::atomic<uint32_t> g_unmatched_wait_ms{kUnmatchedWaitMs};
std::atomic<uint32_t> g_unmatched_recheck_ms{kUnmatchedRecheckMs};

}  // namespace

StreamTimings GetStreamTimings() {
  return StreamTimings{g_replace_after_ms.load(), g_unmatched_wait_ms.load(),
                       g_unmatched_recheck_ms.load()};
}

void SetStreamTimings(const StreamTimings& timings) {
  g_replace_after_ms.store(std::max<uint32_t>(timings.replace_after_ms, 1));
  g_unmatched_wait_ms.store(std::max<uint32_t>(timings.unmatched_wait_ms, 1));
  g_unmatched_recheck_ms.store(std::max<uint32_t>(timings.unmatched_recheck_ms, 1));
}

}  // namespace morvelta
