#pragma once

// UserDirectory: the accounts the test broker knows, read from a users file (JSON):
//
//   {"users": [{"name": "alice", "display": "Alice", "call_id": "alice-1", "rights": 1009,
//               "password_md5": "5F4DCC3B5AA765D61D8327DEB882CF99"}]}
//
// "name" (1..255 bytes, unique), "display" and "call_id" (0..255 bytes) are texts, "rights" a
// 32-bit integer, "password_md5" the MD5 of the password as 32 hex digits. The directory
// fields "first_name", "last_name", "email", "company" and "phone" (0..255 bytes) and the
// address book "book" (at most kMaxBookEntries user names) may be left out. Later features
// add their own fields; unknown ones are ignored.
//
// Threads: any; one lock guards the list.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxbroker {

struct BrokerUser {
  std::string name;
  std::string display;
  std::string call_id;
  int32_t rights = 0;
  std::string password_md5;  // upper-case hex
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string company;
  std::string phone;
  std::vector<std::string> book;  // user names, in the file's order
};

inline constexpr size_t kMaxBookEntries = 1000;

class UserDirectory {
 public:
  // Replaces the users with those of the file; false (nothing changed) with `error`.
  bool Load(const std::string& path, std::string& error);
  // The same from the file's text.
  bool Parse(std::string_view text, std::string& error);
  std::optional<BrokerUser> Find(std::string_view name) const;
  // The user whose call id is `call_id` (not empty).
  std::optional<BrokerUser> FindByCallId(std::string_view call_id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BrokerUser> users_;
};

}  // namespace kxbroker
