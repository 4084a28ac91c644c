// The registration, login and presence bodies of the reference script both ways: the builders
// give the script's bytes, the readers take the script's answers, and a cache hands out the
// tables the script expects for its user lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/login_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/presence_messages.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "engine/session/user_list_cache.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/scoped_time_zone.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::ToHex;

// Vectors are compared as hex text so that a mismatch prints readable strings.
std::string VectorHex(const std::string& name) {
  return ToHex(test::ReadHexFile(test::SessionVectorDir() + name + ".hex"));
}

// An EXPECT is used because an ASSERT cannot stand in a function that returns a value. After a
// failure the caller still receives the container and runs on, with the vector's name in the
// report.
MessageContainer ReadBody(const std::string& name) {
  MessageContainer body;
  EXPECT_TRUE(body.Deserialize(test::ReadHexFile(test::SessionVectorDir() + name + ".hex")))
      << name;
  return body;
}

std::string HexOf(const MessageContainer& body) {
  std::vector<uint8_t> wire;
  EXPECT_TRUE(body.Serialize(wire));
  return ToHex(wire);
}

// A lone "-" stands for empty text, and other fields are the hex of their bytes: "626f62" gives
// "bob". This lets a field hold spaces or bytes outside ASCII.
std::string TextOfHex(const std::string& hex) {
  if (hex == "-") return "";
  const std::vector<uint8_t> bytes = test::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The first comparison reads the bytes and expects the listed entries, and the second builds a
// container from those entries and expects the bytes. An encoding error that reading and writing
// share would cancel out in a plain round trip, but not against two independent files.
TEST(LoginPresenceBodies, EveryBodyMatchesBothWays) {
  ASSERT_FALSE(test::SessionVectorDir().empty()) << "source tree unknown";
  for (const char* name :
       {"register_endpoint", "endpoint_registered_0", "endpoint_registered_no_name",
        "endpoint_registered_bad_name", "logout_user", "user_loggedout_elsewhere", "set_auto_login",
        "login_user_md5", "login_user_md5_auto", "search_address_book",
        "search_address_book_answer", "add_to_address_book", "user_list_participants"}) {
    SCOPED_TRACE(name);
    const std::string base = test::SessionVectorDir() + name;
    std::vector<std::string> expected;
    for (const std::string& line : test::ReadLines(base + ".entries")) {
      expected.push_back(test::NormalisedLine(line));
    }
    // With an empty list the build loop below would run zero times, so a missing or empty file is
    // reported here first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(EntryLines(ReadBody(name)), expected);
    MessageContainer built;
    for (const std::string& line : expected) ASSERT_TRUE(test::AddEntryLine(built, line)) << line;
    EXPECT_EQ(HexOf(built), VectorHex(name));
  }
}

// One container is passed to builder after builder. The exact bytes prove that a builder starts
// from an empty body, since an entry left by the one before would show up in the hex.
TEST(LoginPresenceBodies, BuildersGiveTheScriptsBytes) {
  MessageContainer body;
  ASSERT_TRUE(BuildRegisterEndpoint("alice", "Debian GNU/Linux 12; 8 CPUs; 16 GiB", body));
  EXPECT_EQ(HexOf(body), VectorHex("register_endpoint"));
  ASSERT_TRUE(BuildLogoutUser("alice", body));
  EXPECT_EQ(HexOf(body), VectorHex("logout_user"));
  ASSERT_TRUE(BuildSetAutoLogin(true, body));
  EXPECT_EQ(HexOf(body), VectorHex("set_auto_login"));
  ASSERT_TRUE(BuildPresenceRequest(kMethodSearchAddressBook, "", KXL_SEARCH,
                                   "p.last_name LIKE N'O''Brien[%]%'", body));
  EXPECT_EQ(HexOf(body), VectorHex("search_address_book"));
  ASSERT_TRUE(BuildAddToAddressBook("bob", KXL_BOOK, "2001", body));
  EXPECT_EQ(HexOf(body), VectorHex("add_to_address_book"));

  const auto cases = test::ReadFields(test::SessionVectorDir() + "login_password.cases");
  // The number of cases is fixed so that a missing or shortened file fails instead of skipping the
  // loop unnoticed.
  ASSERT_EQ(cases.size(), 2u);
  // The four fields of a case are the vector's name, the password in hex, "1" for automatic login,
  // and the text expected in the password entry.
  for (const std::vector<std::string>& c : cases) {
    SCOPED_TRACE(c[0]);
    ASSERT_EQ(c.size(), 4u);
    const std::string password = TextOfHex(c[1]);
    ASSERT_TRUE(BuildLoginUser("alice", password.c_str(), c[2] == "1", body));
    EXPECT_EQ(HexOf(body), VectorHex(c[0]));
    uint32_t length = 0;
    const uint8_t* sent = body.GetBinary("Password", length);
    ASSERT_NE(sent, nullptr);
    // The password travels as a binary entry without a terminator, so the string is built from the
    // pointer and the reported length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent), length), c[3]);
  }
}

TEST(LoginPresenceBodies, RequestKeysAndRefusals) {
  MessageContainer body;
  // Every request but the single status one names a list; an empty query is left out.
  ASSERT_TRUE(BuildPresenceRequest(kMethodGetAllUserStatus, "", 0, "", body));
  // The two entries are the method and the list number. The empty name and the empty query add
  // none.
  EXPECT_EQ(body.Count(), 2u);
  // The start value of -1 shows that the 0 below was read from the body: list 0 is sent, not left
  // out as a default.
  int32_t kind = -1;
  EXPECT_TRUE(body.GetInt("AddressBook", kind));
  EXPECT_EQ(kind, 0);
  ASSERT_TRUE(BuildPresenceRequest(kMethodBan, "mallory", 0, "", body));
  EXPECT_STREQ(body.GetString("Name"), "mallory");
  EXPECT_EQ(body.GetString("Query"), nullptr);
  ASSERT_TRUE(BuildGetUserStatus("2001", body));
  EXPECT_FALSE(body.GetInt("AddressBook", kind));
  EXPECT_STREQ(body.GetString("CallId"), "2001");
  // With neither a name nor a call id there is nobody to add. A call id alone is enough, and the
  // empty name is then left out of the body.
  EXPECT_FALSE(BuildAddToAddressBook("", KXL_BOOK, "", body));
  ASSERT_TRUE(BuildAddToAddressBook("", KXL_BOOK, "2001", body));
  EXPECT_EQ(body.GetString("Name"), nullptr);
  EXPECT_FALSE(BuildPresenceRequest(nullptr, "", 0, "", body));

  EXPECT_FALSE(BuildLoginUser(nullptr, "pw", false, body));
  EXPECT_FALSE(BuildLoginUser("alice", nullptr, false, body));
  // The system text is bounded, and cut between characters.
  std::string system(kMaxSystemConfigurationBytes - 1, 's');
  // The two-byte character straddles the limit: its first byte is the last one that fits and its
  // second falls outside. A plain cut would leave half a character at the end, so the text must
  // stop one byte short of the limit.
  system += "\xC3\xA9 and more";
  ASSERT_TRUE(BuildRegisterEndpoint("alice", system, body));
  EXPECT_EQ(std::string(body.GetString("SystemConfiguration")).size(),
            kMaxSystemConfigurationBytes - 1);
}

// An answer is usable only if the result is 0 and both the name and the key are acceptable. The
// three vectors all carry result 0, which shows that a successful result alone does not make an
// answer usable.
TEST(LoginPresenceBodies, RegistrationAnswers) {
  struct Case {
    const char* vector;
    bool usable;
  } cases[] = {
      {"endpoint_registered_0", true},
      {"endpoint_registered_no_name", false},
      {"endpoint_registered_bad_name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    const MessageContainer body = ReadBody(c.vector);
    const EndpointRegisteredAnswer answer = ReadEndpointRegistered(body);
    EXPECT_TRUE(answer.has_result);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.usable, c.usable);
  }
  // The answer exposes its name and key as C strings, so the body they were read from stays in a
  // variable while they are compared.
  const MessageContainer registered = ReadBody("endpoint_registered_0");
  const EndpointRegisteredAnswer good = ReadEndpointRegistered(registered);
  EXPECT_STREQ(good.name, "DEMO:4711");
  EXPECT_STREQ(good.key, "k3y-0f-th3-3ndp01nt");

  MessageContainer body;
  body.AddString("Method", "EndpointRegistered");
  // Without a "Result" entry the answer must say so, because a silent default of 0 would look like
  // success.
  EXPECT_FALSE(ReadEndpointRegistered(body).has_result);
  body.AddInt("Result", 1);
  body.AddString("Name", "DEMO:1");
  body.AddString("Password", "k");
  EXPECT_FALSE(ReadEndpointRegistered(body).usable);  // refused, whatever it carries
  MessageContainer long_key;
  long_key.AddInt("Result", 0);
  long_key.AddString("Name", "DEMO:1");
  // One character over the limit makes the whole answer unusable. The key is not cut to fit, as a
  // shortened key would no longer be the one the broker issued.
  long_key.AddString("Password", std::string(kMaxEndpointKeyChars + 1, 'k').c_str());
  EXPECT_FALSE(ReadEndpointRegistered(long_key).usable);
  // An empty key counts like a missing one, although the entry is present.
  MessageContainer empty_key;
  empty_key.AddInt("Result", 0);
  empty_key.AddString("Name", "DEMO:1");
  empty_key.AddString("Password", "");
  EXPECT_FALSE(ReadEndpointRegistered(empty_key).usable);
}

// A null pointer leaves the entry out of the body. The tests can therefore tell an absent result
// or cause from one that is present with the value 0.
MessageContainer ResultCause(const int32_t* result, const int32_t* cause) {
  MessageContainer body;
  body.AddString("Method", "Answer");
  if (result != nullptr) body.AddInt("Result", *result);
  if (cause != nullptr) body.AddInt("Cause", *cause);
  return body;
}

TEST(LoginPresenceBodies, AnswerCodes) {
  EXPECT_EQ(UserLoggedoutCode(ReadBody("user_loggedout_elsewhere")),
            uint32_t{KXE_LOGGED_ELSEWHERE});
  // The same body goes through three readers, and the last three columns hold what each makes of
  // it. For result 0 with cause 1 the logout reader reports a login elsewhere, the add reader a
  // plain failure, and the remove reader a removed entry, since it ignores the cause. For results
  // 1 and 9 both book readers report the action as done, while the logout reader treats 9 as a bad
  // result.
  struct Case {
    const char* name;
    bool has_result;
    int32_t result;
    bool has_cause;
    int32_t cause;
    uint32_t logged_out;
    uint32_t book_add;
    uint32_t book_remove;
  } cases[] = {
      {"no result", false, 0, true, 1, KXE_BAD_REPLY, KXE_BAD_REPLY, KXE_BAD_REPLY},
      {"0 without cause", true, 0, false, 0, KXE_LOGIN_STATE, KXE_BOOK_FAILED, kResultBookRemoved},
      {"0 cause 0", true, 0, true, 0, KXE_LOGIN_STATE, KXE_BOOK_FAILED, kResultBookRemoved},
      {"0 cause 1", true, 0, true, 1, KXE_LOGGED_ELSEWHERE, KXE_BOOK_FAILED, kResultBookRemoved},
      {"0 cause 7", true, 0, true, 7, KXE_BAD_RESULT, KXE_BOOK_FAILED, kResultBookRemoved},
      {"0 cause 201", true, 0, true, 201, KXE_BAD_RESULT, KXE_BOOK_NOT_FOUND, kResultBookRemoved},
      {"0 cause 204", true, 0, true, 204, KXE_BAD_RESULT, KXE_BOOK_NOT_VALID, kResultBookRemoved},
      {"0 cause 205", true, 0, true, 205, KXE_BAD_RESULT, KXE_BOOK_DUPLICATE, kResultBookRemoved},
      {"0 cause 1101", true, 0, true, 1101, KXE_BAD_RESULT, KXE_BOOK_DB_ERROR, kResultBookRemoved},
      {"1", true, 1, true, 0, KXE_LOGIN_STATE, KXE_BOOK_DONE, KXE_BOOK_DONE},
      {"9", true, 9, false, 0, KXE_BAD_RESULT, KXE_BOOK_DONE, KXE_BOOK_DONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageContainer body =
        ResultCause(c.has_result ? &c.result : nullptr, c.has_cause ? &c.cause : nullptr);
    EXPECT_EQ(UserLoggedoutCode(body), c.logged_out);
    EXPECT_EQ(BookAddCode(body), c.book_add);
    EXPECT_EQ(BookRemoveCode(body), c.book_remove);
  }
}

TEST(LoginPresenceBodies, PresenceMethodsCompareExactly) {
  EXPECT_EQ(PresenceMethodOf(ReadBody("search_address_book_answer").GetString("Method")),
            PresenceMethod::kSearchAddressBook);
  EXPECT_EQ(PresenceMethodOf("SendPartsList"), PresenceMethod::kSendPartsList);
  EXPECT_EQ(PresenceMethodOf("Ban"), PresenceMethod::kBan);
  // Wrong case, a trailing space and an empty name are unknown, and so is "LoginUser", a real
  // method that belongs to the login service and not to presence.
  for (const char* other : {"searchaddressbook", "SearchAddressBook ", "", "LoginUser"}) {
    EXPECT_EQ(PresenceMethodOf(other), PresenceMethod::kUnknown) << other;
  }
  EXPECT_EQ(PresenceMethodOf(nullptr), PresenceMethod::kUnknown);
}

TEST(LoginPresenceBodies, CacheTablesMatchTheScript) {
  // The time column is compared as text, so the zone is pinned for the duration of the test.
  // Otherwise the expected tables would depend on the machine's own zone.
  const test::ScopedTimeZone zone("UTC");
  // The same answer is loaded as two kinds of list, with an expected table for each, so a
  // difference between the kinds shows up even though the input is identical.
  struct Case {
    const char* vector;
    int32_t kind;
  } cases[] = {
      {"search_address_book_answer", KXL_BOOK},
      {"search_address_book_answer", KXL_PARTICIPANTS},
      {"user_list_participants", KXL_PARTICIPANTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vector) + " list " + std::to_string(c.kind));
    const auto rows = test::ReadFields(test::SessionVectorDir() + c.vector + ".kind" +
                                       std::to_string(c.kind) + ".table");
    ASSERT_FALSE(rows.empty());
    // The first row only repeats the list number, as a guard against opening the wrong table. User
    // rows start at index 1, which is why the count below is the number of rows less one and table
    // entry 0 belongs to row 1.
    ASSERT_EQ(rows[0], (std::vector<std::string>{"kind", std::to_string(c.kind)}));
    UserListCache cache;
    ASSERT_TRUE(cache.SetList(c.kind, ReadBody(c.vector)));
    const KXUserEntry* table = nullptr;
    ASSERT_EQ(cache.GetList(c.kind, &table), static_cast<int>(rows.size() - 1));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<std::string>& row = rows[i];
      ASSERT_EQ(row.size(), 5u);
      const KXUserEntry& entry = table[i - 1];
      EXPECT_EQ(entry.user_name, TextOfHex(row[0]));
      EXPECT_EQ(entry.display_name, TextOfHex(row[1]));
      EXPECT_EQ(entry.call_id, TextOfHex(row[2]));
      EXPECT_EQ(entry.status, std::stoi(row[3]));
      // The time is plain text in the file, unlike the three hex columns before it, so its "-" is
      // translated here and not by TextOfHex.
      EXPECT_EQ(entry.time, row[4] == "-" ? "" : row[4]);
    }
    // One entry past the reported count ends the table with a null user name, so a caller can walk
    // it without knowing the count.
    EXPECT_EQ(table[rows.size() - 1].user_name, nullptr);
  }
}

}  // namespace
}  // namespace morvelta
