// The broker's reading of a directory search: the conditions a client builds find exactly the
// users whose field starts with the text as typed; anything else is refused and finds nobody.

#include "tools/broker/directory_condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxbroker {
namespace {

// The name column is the label that Find returns and the cases list. The other three fields are
// the texts a condition is matched against.
struct Person {
  const char* name;
  const char* first;
  const char* last;
  const char* email;
};

// Find walks this table from top to bottom and the results are compared as ordered vectors, so
// expected lists must follow the row order. A new row also has to appear in the expectation of
// N'%', which matches every email.
const Person kPeople[] = {
    {"ann", "Ann", "O'Brien", "ann@example.org"},
    {"anna", "anna", "Smith_Jones", "anna@example.org"},
    {"bob", "Bob", "100%", "bob.100%@example.org"},
    {"zoe", "Zo\xC3\xAB", "\xC3\x85ngstr\xC3\xB6m", "zoe@example.org"},
    {"bobby", "Robert'); DROP TABLE users;--", "Tables", "bobby@example.org"},
};

// What the broker answers: the users the condition finds, none when it is refused.
std::vector<std::string> Find(const std::string& text) {
  std::vector<std::string> found;
  const std::optional<DirectoryCondition> condition = DirectoryCondition::Parse(text);
  if (!condition) return found;
  for (const Person& person : kPeople) {
    // Email is the fallback: the next two lines replace it for the name columns, so a column added
    // to the enum would be matched against the email until it gets a line here.
    const char* value = person.email;
    if (condition->column() == DirectoryCondition::Column::kFirstName) value = person.first;
    if (condition->column() == DirectoryCondition::Column::kLastName) value = person.last;
    if (condition->Matches(value)) found.push_back(person.name);
  }
  return found;
}

// Inside the literal a doubled quote stands for one quote, and [_] or [%] for that character
// itself; the last % only marks the text as a prefix. So N'100[%]%' looks for the prefix 100% and
// finds bob by his last name.
TEST(DirectoryCondition, AcceptedConditionsFindTheirUsers) {
  struct Case {
    const char* condition;
    std::vector<std::string> found;
  } cases[] = {
      {"p.first_name LIKE N'ann%'", {"ann", "anna"}},
      {"p.first_name LIKE N'ANNA%'", {"anna"}},
      {"p.last_name LIKE N'O''Brien%'", {"ann"}},
      {"p.last_name like N'Smith[_]%'", {"anna"}},
      {"p.last_name LIKE N'100[%]%'", {"bob"}},
      {"  p.email\tLIKE   N'bob.100[%]@%'  ", {"bob"}},
      {"p.first_name Like N'Robert''); DROP TABLE users;--%'", {"bobby"}},
      {"p.first_name LIKE N'Robert''); DROP TABLE%'", {"bobby"}},
      {"p.last_name LIKE N'\xC3\x85ng%'", {"zoe"}},
      {"p.last_name LIKE N'\xC3\xA5ng%'", {}},  // only ASCII letters fold
      {"p.email LIKE N'%'", {"ann", "anna", "bob", "zoe", "bobby"}},
      {"p.email LIKE N'nobody%'", {}},
      {"p.first_name LIKE N'Ann]%'", {}},  // a closing bracket is plain text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // Checked apart from Find, because a refused condition also gives an empty list and the cases
    // that expect nobody would pass without being accepted.
    EXPECT_TRUE(DirectoryCondition::Parse(c.condition).has_value());
    EXPECT_EQ(Find(c.condition), c.found);
  }
}

TEST(DirectoryCondition, EverythingElseIsRefused) {
  const std::string head = "p.email LIKE N'";
  // The head is 15 bytes and the closing %' is 2, so 1007 letters fill the text to exactly 1024.
  const std::string longest = head + std::string(1024 - head.size() - 2, 'a') + "%'";
  ASSERT_EQ(longest.size(), DirectoryCondition::kMaxConditionBytes);
  EXPECT_TRUE(DirectoryCondition::Parse(longest).has_value());

  // The last entry puts one more letter right after the opening quote, at offset 15, the length of
  // the head. It stays well formed, so only its length can get it refused.
  const std::string refused[] = {
      "",
      "p.first_name LIKE N'a%' AND p.last_name LIKE N'b%'",
      "p.first_name LIKE N'a%' OR 1=1",
      "p.first_name LIKE N'a%' OR p.email LIKE N'%'",
      "p.first_name LIKE N'a%'; DROP TABLE users",
      "p.first_name LIKE N'a%' -- comment",
      "p.first_name /* comment */ LIKE N'a%'",
      "p.password LIKE N'a%'",
      "u.first_name LIKE N'a%'",
      "P.FIRST_NAME LIKE N'a%'",
      "p.first_name LIKE 'a%'",
      "p.first_name = N'a%'",
      "p.first_name LIKE N'O'Brien%'",
      "p.first_name LIKE N'abc%",
      "p.first_name LIKE N'abc",
      "p.first_name LIKE N'abc'",
      "p.first_name LIKE N'a%b%'",
      "p.first_name LIKE N'a_b%'",
      "p.first_name LIKE N'[a]%'",
      "p.first_name LIKE N'[%%'",
      "p.first_name LIKE N'a[%'",
      "p.first_nameLIKE N'a%'",
      "p.first_name LIKEN'a%'",
      "p.first_name LIKE N 'a%'",
      "p.first_name NOT LIKE N'a%'",
      "p.first_name LIKE N'a%' x",
      std::string("p.first_name LIKE N'a\0b%'", 26),
      longest.substr(0, 15) + "a" + longest.substr(15),  // 1025 bytes
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DirectoryCondition::Parse(text).has_value());
    EXPECT_TRUE(Find(text).empty());
  }
}

}  // namespace
}  // namespace kxbroker
