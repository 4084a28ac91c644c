/*
 * Keeps a fixed table of failed connects, searched linearly by name under one lock. Record picks
 * the slot, Get copies it out, and Clear frees it for the next new name.
 */
#include "engine/net/transport/connect_failure_cache.h"

#include <chrono>

namespace morvelta {
namespace {

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The function given is called from Record on whichever thread records, so it must bear concurrent
// calls.
ConnectFailureCache::ConnectFailureCache(std::function<int64_t()> seconds_now)
    : seconds_now_(seconds_now ? std::move(seconds_now) : SystemSeconds) {}

void ConnectFailureCache::Record(std::string_view name, uint8_t code) {
  if (name.empty() || name.size() > kMaxTransportNameChars) return;
  // Read before the lock is taken, so a supplied clock never runs while the table is locked.
  const int64_t now = seconds_now_();
  std::lock_guard lock(mutex_);
  Entry* target = nullptr;
  for (Entry& entry : entries_) {
    if (entry.in_use && entry.name == name) {
      target = &entry;
      break;
    }
  }
  // Runs only when the name has no entry yet, which keeps each name in at most one slot.
  for (Entry& entry : entries_) {
    if (target != nullptr) break;
    if (!entry.in_use) target = &entry;
  }
  if (target == nullptr) {
    target = &entries_[0];
    // The strict comparison leaves a tie with the lower index.
    for (Entry& entry : entries_) {
      if (entry.seconds < target->seconds) target = &entry;
    }
  }
  target->in_use = true;
  target->code = code;
  target->seconds = now;
  target->name.assign(name);
}

void ConnectFailureCache::Clear(std::string_view name) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.in_use && entry.name == name) entry = Entry{};
  }
}

bool ConnectFailureCache::Get(std::string_view name, uint8_t& code, int64_t& seconds) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.in_use && entry.name == name) {
      code = entry.code;
      seconds = entry.seconds;
      return true;
    }
  }
  code = 0;
  seconds = 0;
  return false;
}

}  // namespace morvelta
