/*
 * Searches run front to back over a vector that keeps the order of the Add calls, so the caller
 * must add the newest name first.
 */
#include "engine/session/broker_list.h"

#include <algorithm>

#include "engine/session/session_constants.h"

namespace morvelta {

bool BrokerList::Add(std::string_view name) {
  if (name.empty() || names_.size() >= kMaxListedBrokers || Contains(name)) return false;
  names_.emplace_back(name);
  return true;
}

bool BrokerList::Contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::string BrokerList::NextAfter(std::string_view current) const {
  if (names_.empty()) return std::string();
  const auto it = std::find(names_.begin(), names_.end(), current);
  // With a, b, c: b gives c, while c or an unlisted name gives a.
  if (it == names_.end() || it + 1 == names_.end()) return names_.front();
  return *(it + 1);
}

}  // namespace morvelta
