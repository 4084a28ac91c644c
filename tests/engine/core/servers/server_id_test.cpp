/*
 * Checks how ids made of a four-character code, a colon and a number are parsed, how an id is
 * matched against a code, how port text becomes a 16-bit number, and how the current server code
 * is read from settings. The parsing tests need no store. The last test writes its setting through
 * the store fixture and then asks the engine for it.
 */
#include "engine/core/servers/server_id.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/config/config_values.h"
#include "tests/engine/core/servers/server_store_fixture.h"

namespace morvelta {
namespace {

TEST(ParseServerId, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* code;
    int number;
  };
  const Case cases[] = {
      {"DEMO:1", true, "DEMO", 1},    {"ACME:1023", true, "ACME", 1023},
      {"ACME:0001", true, "ACME", 1}, {"ACME:0", false, "", 0},
      {"ACME:1024", false, "", 0},    {"ACME:99999999999999999999", false, "", 0},
      {"ACME:", false, "", 0},        {"ACME1", false, "", 0},
      {"ACM:12", false, "", 0},  // colon at index 3
      {"ACME:1x", false, "", 0},      {"ACME:-1", false, "", 0},
      {"AC\\E:1", false, "", 0},  // would split the key path
      {"AC\nE:1", false, "", 0},      {"", false, "", 0},
      {nullptr, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    ServerId id;
    ASSERT_EQ(ParseServerId(c.text, &id), c.ok);
    // A refused row ends here, so the empty code and 0 in such rows are fillers and say nothing
    // about what the parser leaves in its output.
    if (!c.ok) continue;
    EXPECT_EQ(id.code, c.code);
    EXPECT_EQ(id.number, c.number);
  }
}

TEST(ParseServerId, CodeMatchIgnoresCase) {
  EXPECT_TRUE(IsServerIdOfCode("demo:7", "DEMO"));
  EXPECT_FALSE(IsServerIdOfCode("DEMX:7", "DEMO"));
  // The code matches, so this fails on the number alone: 0 is below the accepted range, which the
  // table above shows as 1 to 1023.
  EXPECT_FALSE(IsServerIdOfCode("DEMO:0", "DEMO"));
  EXPECT_FALSE(IsServerIdOfCode("DEMO", "DEMO"));
}

TEST(ParsePortText, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  };
  const Case cases[] = {
      {"5050", true, 5050}, {"1", true, 1},      {"65535", true, 65535}, {"0", false, 0},
      {"65536", false, 0},  {"70000", false, 0}, {"", false, 0},         {"50a", false, 0},
      {"-1", false, 0},     {" 80", false, 0},   {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    uint16_t port = 0;
    ASSERT_EQ(ParsePortText(c.text, &port), c.ok);
    if (c.ok) {
      EXPECT_EQ(port, c.port);
    }
  }
}

using CurrentServerCodeTest = testing::ServerStoreTest;

TEST_F(CurrentServerCodeTest, CutToFourCharactersAndMissingFails) {
  std::string code;
  EXPECT_FALSE(GetCurrentServerCode(&code));
  WriteText(config::kKeyCurrentConfiguration, config::kServer, "ACMEXYZ");
  ASSERT_TRUE(GetCurrentServerCode(&code));
  EXPECT_EQ(code, "ACME");
  // An empty stored text counts as no server, the same outcome as the missing value at the start.
  WriteText(config::kKeyCurrentConfiguration, config::kServer, "");
  EXPECT_FALSE(GetCurrentServerCode(&code));
}

}  // namespace
}  // namespace morvelta
