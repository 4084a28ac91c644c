#pragma once

// An ICore over a TKXCore that also notes the engine's answers to chosen requests (from any
// thread: the AVI player pushes from its own), so that a test sees what the real engine said
// to the components.

#include <mutex>
#include <string>
#include <vector>

#include "client/components/core/tkx_core.h"
#include "tests/client/support/forwarding_core.h"

namespace brisvane::testing {

class RecordingCore final : public ForwardingCore {
 public:
  // Requests whose path ends with one of `suffixes` are noted.
  RecordingCore(TKXCore& core, std::vector<std::string> suffixes)
      : ForwardingCore(core), suffixes_(std::move(suffixes)) {}

  // The results noted for paths ending with `suffix`, in order.
  std::vector<int> Results(const std::string& suffix) const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [path, result] : results_) {
      if (EndsWith(path, suffix)) out.push_back(result);
    }
    return out;
  }

  int Process(int op, const std::string& path, kx::Variant* value) override {
    const int result = core_.Process(op, path, value);
    for (const std::string& suffix : suffixes_) {
      if (!EndsWith(path, suffix)) continue;
      std::lock_guard lock(mutex_);
      results_.emplace_back(path, result);
    }
    return result;
  }

 private:
  static bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  const std::vector<std::string> suffixes_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> results_;
};

}  // namespace brisvane::testing
