/*
 * Keeps one process-wide boolean, initially false; relaxed ordering suffices because it publishes
 * no other data.
 */
#include "engine/net/core/tune_flag.h"

#include <atomic>

namespace morvelta {
namespace {

std::atomic<bool> g_tune{false};

}  // namespace

void SetNetTuneFlag(bool tune) { g_tune.store(tune, std::memory_order_relaxed); }

bool NetTuneFlag() { return g_tune.load(std::memory_order_relaxed); }

}  // namespace morvelta
