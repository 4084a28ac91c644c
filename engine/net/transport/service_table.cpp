/*
 * Stores the bindings in a small vector and finds them by linear search; Bind refuses duplicates,
 * so a name has at most one entry.
 */
#include "engine/net/transport/service_table.h"

#include <algorithm>

#include "engine/net/transport/transport_constants.h"

namespace morvelta {

bool ServiceTable::Bind(ServiceBinding binding) {
  if (binding.name.empty() || binding.name.size() > kMaxTransportNameChars) return false;
  if (binding.thread == 0 && binding.window.post == nullptr) return false;
  if (bindings_.size() >= kMaxServices || Find(binding.name) != nullptr) return false;
  bindings_.push_back(std::move(binding));
  return true;
}

// The pointer refers into the vector: a later Bind, Unbind or Clear may invalidate it, so it
// should be used at once and not stored.
const ServiceBinding* ServiceTable::Find(std::string_view name) const {
  const auto it = std::find_if(bindings_.begin(), bindings_.end(),
                               [&](const ServiceBinding& b) { return b.name == name; });
  return it == bindings_.end() ? nullptr : &*it;
}

bool ServiceTable::Unbind(std::string_view name) {
  const auto it = std::find_if(bindings_.begin(), bindings_.end(),
                               [&](const ServiceBinding& b) { return b.name == name; });
  if (it == bindings_.end()) return false;
  bindings_.erase(it);
  return true;
}

}  // namespace morvelta
