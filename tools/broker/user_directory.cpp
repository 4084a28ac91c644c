/*
 * Turns JSON text into a list of checked accounts and puts it in place under the lock only when
 * every entry has passed, so a failed load leaves the earlier users as they were. Load bounds the
 * file's size and hands its text to Parse. Lookups scan the list in file order and return copies,
 * which stay valid when a later load replaces the list.
 */
#include "tools/broker/user_directory.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace kxbroker {
namespace {

constexpr size_t kMaxUsersFileBytes = 1 << 20;
constexpr size_t kMaxTextBytes = 255;
constexpr size_t kMd5HexDigits = 32;

// An absent optional key succeeds and leaves `out` as it was. The limit counts bytes, not
// characters: 128 two-byte characters make 256 bytes and are refused.
bool Text(const nlohmann::json& user, const char* key, bool required, std::string& out,
          std::string& error) {
  const auto it = user.find(key);
  if (it == user.end()) {
    if (!required) return true;
    error = std::string("a user without \"") + key + "\"";
    return false;
  }
  // The type is tested first, because get_ref throws on a value that is not a string.
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxTextBytes) {
    error = std::string("\"") + key + "\" is not a text of at most 255 bytes";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Names are neither looked up among the users nor checked for repeats. A failure can leave earlier
// entries in `out`; Parse then drops the whole user.
bool Book(const nlohmann::json& user, std::vector<std::string>& out, std::string& error) {
  const auto it = user.find("book");
  if (it == user.end()) return true;
  if (!it->is_array() || it->size() > kMaxBookEntries) {
    error = "\"book\" is not an array of at most 1000 user names";
    return false;
  }
  for (const nlohmann::json& name : *it) {
    if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
        name.get_ref<const std::string&>().size() > kMaxTextBytes) {
      error = "a \"book\" entry is not a user name of 1..255 bytes";
      return false;
    }
    out.push_back(name.get<std::string>());
  }
  return true;
}

}  // namespace

bool UserDirectory::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read users file " + path;
    return false;
  }
  std::string text;
  // One byte over the limit is asked for: a file of 1048576 bytes passes, while a longer one
  // yields 1048577 and is refused without being read to its end.
  text.resize(kMaxUsersFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxUsersFileBytes) {
    error = "users file larger than 1 MiB";
    return false;
  }
  return Parse(text, error);
}

bool UserDirectory::Parse(std::string_view text, std::string& error) {
  // With exceptions turned off, malformed text gives a discarded value, tested next.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("users") ||
      !root["users"].is_array()) {
    error = "a users file is a JSON object with a \"users\" array";
    return false;
  }
  std::vector<BrokerUser> users;
  for (const nlohmann::json& entry : root["users"]) {
    if (!entry.is_object()) {
      error = "a user is not a JSON object";
      return false;
    }
    BrokerUser user;
    if (!Text(entry, "name", true, user.name, error) ||
        !Text(entry, "display", false, user.display, error) ||
        !Text(entry, "call_id", false, user.call_id, error) ||
        !Text(entry, "password_md5", true, user.password_md5, error) ||
        !Text(entry, "first_name", false, user.first_name, error) ||
        !Text(entry, "last_name", false, user.last_name, error) ||
        !Text(entry, "email", false, user.email, error) ||
        !Text(entry, "company", false, user.company, error) ||
        !Text(entry, "phone", false, user.phone, error) || !Book(entry, user.book, error)) {
      return false;
    }
    // Text lets an empty string through even for a required key.
    if (user.name.empty()) {
      error = "a user with an empty name";
      return false;
    }
    const auto rights = entry.find("rights");
    // A value written as 1009.0 is parsed as floating point and refused.
    if (rights == entry.end() || !rights->is_number_integer() ||
        rights->get<int64_t>() < INT32_MIN || rights->get<int64_t>() > INT32_MAX) {
      error = "\"rights\" of " + user.name + " is not a 32-bit integer";
      return false;
    }
    user.rights = static_cast<int32_t>(rights->get<int64_t>());
    if (user.password_md5.size() != kMd5HexDigits) {
      error = "\"password_md5\" of " + user.name + " is not 32 hex digits";
      return false;
    }
    for (char& c : user.password_md5) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        error = "\"password_md5\" of " + user.name + " is not 32 hex digits";
        return false;
      }
      // Stored in one case, so "5f4d" in the file becomes "5F4D".
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Names are compared byte for byte, so "alice" and "Alice" are two users. Call ids are not
    // checked for repeats.
    for (const BrokerUser& other : users) {
      if (other.name == user.name) {
        error = "user " + user.name + " is listed twice";
        return false;
      }
    }
    users.push_back(std::move(user));
  }
  // Locked only for the exchange, so lookups do not wait for the parsing.
  std::lock_guard lock(mutex_);
  users_ = std::move(users);
  return true;
}

std::optional<BrokerUser> UserDirectory::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const BrokerUser& user : users_) {
    if (user.name == name) return user;
  }
  return std::nullopt;
}

size_t UserDirectory::size() const {
  std::lock_guard lock(mutex_);
  return users_.size();
}

std::optional<BrokerUser> UserDirectory::FindByCallId(std::string_view call_id) const {
  // Users without a call id hold an empty one, so an empty argument would match the first of them.
  if (call_id.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const BrokerUser& user : users_) {
    if (user.call_id == call_id) return user;
  }
  return std::nullopt;
}

}  // namespace kxbroker
