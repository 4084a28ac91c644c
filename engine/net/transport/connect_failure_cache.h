#pragma once

// ConnectFailureCache: the last failed connect of up to kConnectFailureEntries endpoints,
// {result code, calendar seconds}, that the session reads when its broker cannot be reached.
// A new failure updates the entry of that name, else fills the first free entry, else
// overwrites the oldest. Installing a link to the endpoint clears its entry, so that an old
// refusal is not acted on again.
//
// Threads: any; one lock guards the entries.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/net/transport/transport_constants.h"

namespace morvelta {

class ConnectFailureCache {
 public:
  // `seconds_now`: the calendar time in seconds; null means the system's.
  explicit ConnectFailureCache(std::function<int64_t()> seconds_now = nullptr);

  void Record(std::string_view name, uint8_t code);
  void Clear(std::string_view name);
  // False when nothing is recorded for the name (code and seconds then 0).
  bool Get(std::string_view name, uint8_t& code, int64_t& seconds) const;

 private:
  struct Entry {
    bool in_use = false;
    uint8_t code = 0;
    int64_t seconds = 0;
    std::string name;
  };

  std::function<int64_t()> seconds_now_;
  mutable std::mutex mutex_;
  std::array<Entry, kConnectFailureEntries> entries_{};
};

}  // namespace morvelta
