#pragma once

// LinkCredentials: the credential each client gave in the hello of the link it sends on, as
// long as that link is up. The "LOGIN" service checks a login against it.
//
// Threads: any; one lock guards the table.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kxbroker {

class LinkCredentials {
 public:
  // `link` (only compared) is `client`'s write link now, opened with `credential`.
  void Note(const std::string& client, const void* link, const std::string& credential);
  // `link` closed: forgotten unless a newer link replaced it.
  void Forget(const std::string& client, const void* link);
  std::optional<std::string> Of(const std::string& client) const;

 private:
  struct Entry {
    const void* link = nullptr;
    std::string credential;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kxbroker
