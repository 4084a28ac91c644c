/*
 * Counts down the failures a test has ordered; each one is taken by exactly one caller.
 */
#include "engine/media/video/codec/compress_fault_switch.h"

#include <atomic>

namespace morvelta {
namespace {

std::atomic<int> failures_left{0};

}  // namespace

void FailNextCompressCalls(int count) {
  failures_left.store(count > 0 ? count : 0, std::memory_order_release);
}

bool TakeCompressFault() {
  int left = failures_left.load(std::memory_order_acquire);
  while (left > 0) {
    // A failed exchange reloads left, so the loop rechecks it and the count cannot drop below
    // zero.
    if (failures_left.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

}  // namespace morvelta
