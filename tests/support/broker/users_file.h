#pragma once

// The users file the test broker reads (tools/broker/user_directory.h), built from a list of
// users, written into a test's folder and loaded through the control port.
//
//   const kx::testing::TestUser users[] = {
//       {.name = "alice", .display = "Alice", .call_id = "1001", .rights = 1009},
//       {.name = "bob", .rights = 1009, .last_name = "O'Briant"}};
//   ASSERT_EQ(kx::testing::LoadTestUsers(*broker, dir, users), "");
//
// Every user logs in with the password "password" unless its password_md5 says otherwise.
// A test about the file's own checks (a malformed record, a field missing) writes its text by
// hand: this builder writes only files the broker takes.
//
// Threads: plain functions; any thread, on objects of its own.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kx::testing {

class TestBroker;

// The MD5 of "password" as hex digits.
inline constexpr char kTestPasswordMd5[] = "5f4dcc3b5aa765d61d8327deb882cf99";

// One user of the file. Texts left empty and an empty book are left out of it, which the broker
// reads as empty. (Every member has its initializer, so that GCC takes designated initializers
// that name only some of them without a missing-initializer warning.)
struct TestUser {
  std::string name{};
  std::string display{};
  std::string call_id{};
  int64_t rights = 1;
  std::string password_md5 = kTestPasswordMd5;
  std::string first_name{};
  std::string last_name{};
  std::string email{};
  std::string company{};
  std::string phone{};
  std::vector<std::string> book{};
};

// Users that are called by their call id "<name>-callid", each with its display name, all
// with `rights`.
std::vector<TestUser> CallableTestUsers(
    const std::vector<std::pair<std::string, std::string>>& names_and_displays, int64_t rights);

// The file's JSON text, the fields of each user in the order above.
std::string TestUsersJson(std::span<const TestUser> users);

// Writes the file to dir/users.json (complete when this returns); its path, or empty when it
// could not be written.
std::string WriteTestUsersFile(const std::string& dir, std::span<const TestUser> users);

// Writes the file as above and has `broker` load it: empty when the broker took every user,
// otherwise what went wrong (its answer).
std::string LoadTestUsers(TestBroker& broker, const std::string& dir,
                          std::span<const TestUser> users);

}  // namespace kx::testing
