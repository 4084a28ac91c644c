// The session's message bodies from the reference script, both ways, and what the session reads
// from them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/system_time.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::ToHex;

// Reads the hex file of a vector and parses it. A failed parse is reported with the vector's name
// but does not stop the caller, which still gets the container.
MessageContainer ReadBody(const std::string& name) {
  MessageContainer body;
  const std::string base = test::SessionVectorDir() + name;
  const std::vector<uint8_t> wire = test::ReadHexFile(base + ".hex");
  EXPECT_TRUE(body.Deserialize(wire)) << name;
  return body;
}

// Each vector is checked in both directions: its bytes must parse to the listed entries, and a
// container built from those entries must serialise to the same bytes.
TEST(SessionBodies, EveryBodyMatchesBothWays) {
  ASSERT_FALSE(test::SessionVectorDir().empty()) << "source tree unknown";
  for (const char* name : {"user_loggedin_0", "user_loggedin_2", "ping_reply"}) {
    SCOPED_TRACE(name);
    const std::string base = test::SessionVectorDir() + name;
    const std::string hex = ToHex(test::ReadHexFile(base + ".hex"));
    std::vector<std::string> expected;
    for (const std::string& line : test::ReadLines(base + ".entries")) {
      expected.push_back(test::NormalisedLine(line));
    }
    // An empty list would let the comparison pass without checking anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(EntryLines(ReadBody(name)), expected);

    MessageContainer built;
    // Built from the text lines and not from the parsed body, so an error shared by reading and
    // writing cannot cancel itself out.
    for (const std::string& line : expected) ASSERT_TRUE(test::AddEntryLine(built, line)) << line;
    std::vector<uint8_t> out;
    ASSERT_TRUE(built.Serialize(out));
    EXPECT_EQ(ToHex(out), hex);
  }
}

TEST(SessionBodies, LoginAnswerFields) {
  const MessageContainer body = ReadBody("user_loggedin_0");
  ASSERT_NE(body.GetString("Method"), nullptr);
  EXPECT_STREQ(body.GetString("Method"), "UserLoggedin");
  // The starting values differ from the expected ones, so a getter that reports success without
  // writing is noticed.
  int32_t result = -1;
  int32_t rights = 0;
  bool auto_login = false;
  ASSERT_TRUE(body.GetInt("Result", result));
  ASSERT_TRUE(body.GetInt("Rights", rights));
  ASSERT_TRUE(body.GetBool("AutoLogin", auto_login));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rights, 0x3F1);
  EXPECT_TRUE(auto_login);
  EXPECT_STREQ(body.GetString("DisplayName"), "Alice \xC3\x85ngstr\xC3\xB6m");
  uint32_t length = 0;
  const uint8_t* time = body.GetBinary("time", length);
  ASSERT_NE(time, nullptr);
  const std::optional<SystemTime> server = ParseSystemTime({time, length});
  ASSERT_TRUE(server.has_value());
  // As in the Windows SYSTEMTIME, the weekday stands before the day: 5, 3, 1 is month 5, weekday 3
  // (Wednesday), day 1.
  EXPECT_EQ(*server, (SystemTime{2024, 5, 3, 1, 11, 59, 58, 250}));

  const MessageContainer logged_out = ReadBody("user_loggedin_2");
  // The variable still holds the 0 of the first body, so the 2 must come from this one.
  ASSERT_TRUE(logged_out.GetInt("Result", result));
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(ReadBody("ping_reply").GetString("method"), "Ping");
}

}  // namespace
}  // namespace morvelta
