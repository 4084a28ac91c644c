#pragma once

// BrokerList: the broker names of the current server code, newest first, at most
// kMaxListedBrokers and no name twice. The session moves its home broker along it when the
// home broker stays silent.
//
// Threads: a plain value, owned by the session thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

class BrokerList {
 public:
  void Clear() { names_.clear(); }
  // False (and nothing added) for an empty name, one already listed, or a full list.
  bool Add(std::string_view name);
  bool Contains(std::string_view name) const;

  // The broker after `current` in the list, wrapping to the first after the last; the first
  // when `current` is not listed; empty for an empty list.
  std::string NextAfter(std::string_view current) const;

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace morvelta
