// Presence, the address book and the directory end to end: two kxclient processes logged in at
// kxbroker on loopback. Address-book changes are answered under the ids the calls returned;
// the other user's presence follows their login at the periodic refresh; the directory search
// finds exactly the users its condition matches, whatever the text holds; user details come
// as their own list.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morvelta/morvelta.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/users_file.h"

namespace morvelta {
namespace {

using kx::testing::Json;
using kx::testing::Quoted;
using kx::testing::WordOf;

// The periodic presence refresh comes every 10 s.
constexpr int kRefreshMs = 25000;
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
const kx::testing::TestUser kUsers[] = {
    {.name = "alice",
     .display = "Alice",
     .call_id = "1001",
     .rights = 1009,
     .last_name = "O'Brien",
     .book = {"bob"}},
    {.name = "bob",
     .display = "Bob Brown",
     .call_id = "1002",
     .rights = 1009,
     .first_name = "Bob",
     .last_name = "O'Briant",
     .company = "Brown [&] Sons",
     .phone = "+1 555 0102"},
    {.name = "carol", .call_id = "1003", .rights = 1009, .last_name = "100%_sure"},
    {.name = "dave",
     .call_id = "1004",
     .rights = 1009,
     .last_name = "Robert'); DROP TABLE users;--"}};

bool IsPostOf(const Json& line, uint32_t code, int64_t lparam) {
  return line.contains("post") && line["post"] == WM_KX_EVENT && (WordOf(line) & 0xFFFF) == code &&
         line["lParam"] == lparam;
}

class PresenceE2eTest : public kx::testing::LoggedInClients {
 protected:
  PresenceE2eTest() : LoggedInClients("kx-presence-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers));
    for (const char* user : {"alice", "bob"}) ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  }

  // The post of `code` with lParam `id`, within `ms`.
  bool WaitPost(const std::string& user, uint32_t code, int64_t id, int ms = kArriveMs) {
    const bool came =
        p(user).WaitFor([&](const Json& line) { return IsPostOf(line, code, id); }, ms).has_value();
    EXPECT_TRUE(came) << std::hex << code << " lParam " << std::dec << id;
    return came;
  }

  // KXAddressBook: the id it returned, then the post of `code` under it.
  int64_t Book(const std::string& user, int op, const std::string& text, int kind, uint32_t code) {
    const Json reply = Run(user, "KXAddressBook " + std::to_string(op) + " " + Quoted(text) + " " +
                                     std::to_string(kind));
    const int64_t id = reply.value("result", 0);
    EXPECT_NE(id, 0) << reply;
    WaitPost(user, code, id);
    return id;
  }

  // The table of list `kind`: user name -> status.
  std::map<std::string, int64_t> Table(const std::string& user, int kind) {
    const Json reply = Run(user, "KXGetLoggedUsersList " + std::to_string(kind));
    std::map<std::string, int64_t> out;
    if (!reply.contains("out") || !reply["out"]["table"].is_array()) return out;
    for (const Json& entry : reply["out"]["table"]) {
      out[entry["user_name"].get<std::string>()] = entry["status"].get<int64_t>();
    }
    return out;
  }
};

TEST_F(PresenceE2eTest, AddressBookChangesAnswerUnderTheirIds) {
  Book("alice", 1, "carol", KXL_BOOK, KXE_BOOK_DONE);
  Book("alice", 1, "carol", KXL_BOOK, KXE_BOOK_DUPLICATE);
  Book("alice", 4, "1004", KXL_BOOK, KXE_BOOK_DONE);
  Book("alice", 4, "1004", KXL_BOOK, KXE_BOOK_DUPLICATE);
  Book("alice", 2, "carol", KXL_BOOK, KXE_BOOK_DONE);
  Book("alice", 0, "", KXL_BOOK, KXE_LIST_READY(KXL_BOOK));
  EXPECT_EQ(Table("alice", KXL_BOOK), (std::map<std::string, int64_t>{{"bob", 1}, {"dave", 0}}));
}

TEST_F(PresenceE2eTest, PresenceFollowsTheOtherUsersLogin) {
  Book("alice", 0, "", KXL_BOOK, KXE_LIST_READY(KXL_BOOK));
  EXPECT_EQ(Table("alice", KXL_BOOK), (std::map<std::string, int64_t>{{"bob", 1}}));
  EXPECT_EQ(Run("bob", "KXLogoutServer")["result"], 0);
  ASSERT_TRUE(WaitWord("bob", kOnline));
  // At the next refresh: the statuses of the whole book (under the refresh's id), then the
  // book itself.
  ASSERT_TRUE(p("alice")
                  .WaitFor(
                      [](const Json& line) {
                        return kx::testing::IsEventCode(line, KXE_LIST_READY(KXL_ALLSTATUS)) &&
                               line["lParam"] != 0;
                      },
                      kRefreshMs)
                  .has_value())
      << p("alice").Log();
  ASSERT_TRUE(WaitPost("alice", KXE_LIST_READY(KXL_BOOK), 0));
  EXPECT_EQ(Table("alice", KXL_ALLSTATUS), (std::map<std::string, int64_t>{{"bob", 0}}));
  // The book's own list shows what its last answer said until it is searched again.
  Book("alice", 0, "", KXL_BOOK, KXE_LIST_READY(KXL_BOOK));
  EXPECT_EQ(Table("alice", KXL_BOOK), (std::map<std::string, int64_t>{{"bob", 0}}));
}

TEST_F(PresenceE2eTest, TheDirectoryFindsExactlyWhatTheConditionMatches) {
  struct Case {
    const char* condition;
    std::vector<std::string> users;
  };
  const Case cases[] = {
      {"p.last_name LIKE N'O''Bri%'", {"alice", "bob"}},
      {"p.last_name like N'o''briA%'", {"bob"}},
      {"p.last_name LIKE N'100[%][_]%'", {"carol"}},
      {"p.last_name LIKE N'Robert''); DROP TABLE users;--%'", {"dave"}},
      {"p.last_name LIKE N'%' OR 1=1 --", {}},
      {"p.last_name LIKE N'100%_%'", {}},
      {"p.first_name LIKE N'[B]%'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    Book("alice", 3, c.condition, KXL_SEARCH, KXE_LIST_READY(KXL_SEARCH));
    std::vector<std::string> found;
    for (const auto& [user, status] : Table("alice", KXL_SEARCH)) found.push_back(user);
    EXPECT_EQ(found, c.users);
  }
}

TEST_F(PresenceE2eTest, UserDetailsComeAsTheirOwnList) {
  Json reply = Run("alice", "KXReadUserInfo bob *");
  const int64_t id = reply.value("result", 0);
  ASSERT_NE(id, 0) << reply;
  ASSERT_TRUE(WaitPost("alice", KXE_LIST_READY(KXL_USERINFO), id));
  // The program reads the list it was told of; the user is known in full then, and nothing
  // more is asked.
  EXPECT_EQ(Table("alice", KXL_USERINFO), (std::map<std::string, int64_t>{{"bob", 1}}));
  reply = Run("alice", "KXReadUserInfo bob *");
  EXPECT_EQ(reply["result"], 0);
  EXPECT_EQ(reply["out"]["fields"], (Json::array({"bob", "Bob Brown", "1002", "Bob", "O'Briant",
                                                  "Brown [&] Sons", "+1 555 0102"})));
  EXPECT_EQ(reply["out"]["rest_untouched"], true);
}

}  // namespace
}  // namespace morvelta
