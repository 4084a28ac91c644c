#pragma once

// PingSources: where the pings naming this endpoint came from lately. A peer that looks for a
// direct path pings the addresses this endpoint announced, and its ping arrives from the
// address its direct connections will come from; the session compares that address with the
// ones the peer announced through a broker before it lets the peer connect straight to it.
// Only the last kMaxEntries pings are kept.
//
// Threads: any (connection handler threads record, the session thread asks); one lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

class PingSources {
 public:
  static constexpr size_t kMaxEntries = 32;

  // The process's one record (the ping responder is process-wide).
  static PingSources& Get();

  void Record(std::string_view host);
  // The distinct hosts recorded within the last `within_ms`, newest first.
  std::vector<std::string> Recent(uint32_t within_ms) const;
  void Clear();

 private:
  struct Entry {
    std::string host;
    std::chrono::steady_clock::time_point at;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace morvelta
