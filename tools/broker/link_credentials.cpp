/*
 * Maps each client name to the credential of the link last noted for it. The link pointer is an
 * identity tag and is not dereferenced.
 */
#include "tools/broker/link_credentials.h"

namespace kxbroker {

void LinkCredentials::Note(const std::string& client, const void* link,
                           const std::string& credential) {
  std::lock_guard lock(mutex_);
  entries_[client] = Entry{link, credential};
}

void LinkCredentials::Forget(const std::string& client, const void* link) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(client);
  // A replaced link that closes late no longer matches the entry, so the newer link's credential
  // stays.
  if (it != entries_.end() && it->second.link == link) entries_.erase(it);
}

std::optional<std::string> LinkCredentials::Of(const std::string& client) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(client);
  if (it == entries_.end()) return std::nullopt;
  return it->second.credential;
}

}  // namespace kxbroker
