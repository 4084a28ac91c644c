/*
 * Files log lines under a rising key and copies them out again by that key.
 */
#include "engine/net/nettest/network_test_log.h"

namespace morvelta {

uint32_t NetworkTestLog::Add(const NetworkTestRecord& line) {
  ++last_key_;
  // After 4294967295 the counter wraps to 0, which is skipped, so 1 follows.
  if (last_key_ == 0) ++last_key_;
  lines_.Assign(last_key_, line);
  return last_key_;
}

bool NetworkTestLog::Get(uint32_t key, NetworkTestRecord& out) const {
  const auto it = lines_.Find(key);
  if (it == lines_.End()) return false;
  out = it->second;
  return true;
}

}  // namespace morvelta
