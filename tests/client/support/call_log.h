#pragma once

// One log of what the program asked of its fakes (core, address book, user interface, screen
// saver), in order, one line a call, so that a test asserts the order across them.

#include <string>
#include <vector>

namespace brisvane::testing {

class CallLog {
 public:
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }
  void Clear() { entries_.clear(); }
  const std::vector<std::string>& Entries() const { return entries_; }

  // The first entry from `from` on that starts with `prefix`; -1 when none.
  int Find(const std::string& prefix, int from = 0) const {
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < entries_.size(); ++i) {
      if (entries_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  bool Has(const std::string& prefix) const { return Find(prefix) >= 0; }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& entry : entries_) n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Every entry, for failure messages.
  std::string Text() const {
    std::string text;
    for (const std::string& entry : entries_) text += "\n  " + entry;
    return text;
  }

 private:
  std::vector<std::string> entries_;
};

}  // namespace brisvane::testing
