/*
 * Keeps a short, mutex-guarded history of ping origins with their arrival times, and answers which
 * hosts pinged recently.
 */
#include "engine/net/core/ping_sources.h"

#include <algorithm>

namespace morvelta {

PingSources& PingSources::Get() {
  static PingSources sources;
  return sources;
}

void PingSources::Record(std::string_view host) {
  if (host.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Dropping the oldest entry before appending holds the deque at 32; a repeated host takes a new
  // entry each time.
  if (entries_.size() == kMaxEntries) entries_.pop_front();
  entries_.push_back({std::string(host), now});
}

std::vector<std::string> PingSources::Recent(uint32_t within_ms) const {
  const auto since = std::chrono::steady_clock::now() - std::chrono::milliseconds(within_ms);
  std::vector<std::string> hosts;
  std::lock_guard lock(mutex_);
  // Walks from the newest entry and stops at the first one too old; pings from A, B, A give A, B.
  for (auto it = entries_.rbegin(); it != entries_.rend() && it->at >= since; ++it) {
    if (std::find(hosts.begin(), hosts.end(), it->host) == hosts.end()) hosts.push_back(it->host);
  }
  return hosts;
}

void PingSources::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace morvelta
