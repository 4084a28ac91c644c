/*
 * Writes test users as a JSON file and has a running broker load it. LoadTestUsers is the whole
 * path: TestUsersJson builds the text, WriteTestUsersFile stores it as users.json in the given
 * folder, and the "users" command hands the broker the path, not the content. Results are strings
 * with opposite meanings: an empty one is failure from WriteTestUsersFile but success from
 * LoadTestUsers.
 */
#include "tests/support/broker/users_file.h"

#include <cstdio>
#include <fstream>
#include <string_view>

#include "tests/support/broker/test_broker.h"

namespace kx::testing {
namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      // Six characters and the terminating zero fit in the eight bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;  // UTF-8 goes through as it is
    }
  }
  out += '"';
}

// Starts with a comma, so it must follow a member already written. Empty values are left out
// entirely.
void AppendText(std::string& out, const char* key, const std::string& value) {
  if (value.empty()) return;
  out += ", ";
  AppendQuoted(out, key);
  out += ": ";
  AppendQuoted(out, value);
}

}  // namespace

// Every user gets the same rights and a call id made from the name: "u1" becomes "u1-callid".
std::vector<TestUser> CallableTestUsers(
    const std::vector<std::pair<std::string, std::string>>& names_and_displays, int64_t rights) {
  std::vector<TestUser> users;
  for (const auto& [name, display] : names_and_displays) {
    users.push_back(
        {.name = name, .display = display, .call_id = name + "-callid", .rights = rights});
  }
  return users;
}

std::string TestUsersJson(std::span<const TestUser> users) {
  std::string out = "{\"users\": [";
  for (size_t i = 0; i < users.size(); ++i) {
    const TestUser& user = users[i];
    // The comma goes before every user but the first, since JSON allows none after the last.
    out += i == 0 ? "\n  {\"name\": " : ",\n  {\"name\": ";
    AppendQuoted(out, user.name);
    AppendText(out, "display", user.display);
    AppendText(out, "call_id", user.call_id);
    out += ", \"rights\": " + std::to_string(user.rights);
    // Written even when empty, unlike the optional texts around it.
    out += ", \"password_md5\": ";
    AppendQuoted(out, user.password_md5);
    AppendText(out, "first_name", user.first_name);
    AppendText(out, "last_name", user.last_name);
    AppendText(out, "email", user.email);
    AppendText(out, "company", user.company);
    AppendText(out, "phone", user.phone);
    if (!user.book.empty()) {
      out += ", \"book\": [";
      for (size_t j = 0; j < user.book.size(); ++j) {
        if (j > 0) out += ", ";
        AppendQuoted(out, user.book[j]);
      }
      out += ']';
    }
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string WriteTestUsersFile(const std::string& dir, std::span<const TestUser> users) {
  const std::string path = dir + "/users.json";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << TestUsersJson(users);
  // Closing flushes the buffer, so a full disk shows up in the stream state tested next.
  out.close();
  return out ? path : std::string();
}

std::string LoadTestUsers(TestBroker& broker, const std::string& dir,
                          std::span<const TestUser> users) {
  const std::string path = WriteTestUsersFile(dir, users);
  if (path.empty()) return "cannot write " + dir + "/users.json";
  const std::vector<std::string> answer = broker.Command("users " + BrokerWord(path));
  // The count must match exactly: for three users only "ok users=3" passes, so a broker that took
  // just two is reported as an error.
  const std::string taken = "ok users=" + std::to_string(users.size());
  if (answer.size() == 1 && answer[0] == taken) return "";
  std::string error =
      "the broker did not take the " + std::to_string(users.size()) + " users of " + path + ":";
  if (answer.empty()) error += " (no answer)";
  for (const std::string& line : answer) error += " " + line;
  return error;
}

}  // namespace kx::testing
