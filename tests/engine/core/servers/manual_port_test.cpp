/*
 * Drives SetManualPort through its ops against a temporary server store and checks the answer, the
 * stored ManualPort and the order of the endpoint lists. Each test seeds lists with SeedHosts,
 * makes TEST the current server where one is needed, and reads the lists back as "host:port"
 * texts. The port lives under the key of the current server's code, while the lists live under
 * server ids such as TEST:1, so one call can touch both places.
 */
#include "engine/core/servers/manual_port.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/config/config_values.h"
#include "tests/engine/core/servers/server_store_fixture.h"

namespace morvelta {
namespace {

using Strings = std::vector<std::string>;
using Hosts = std::vector<std::pair<const char*, uint16_t>>;

constexpr char kCodePath[] = "Current configuration\\Servers\\TEST";
constexpr int kNone = -1;

class ManualPortTest : public testing::ServerStoreTest {
 protected:
  // Both trees must go between the cases of one test, or a ManualPort stored by one case would be
  // the current port of the next.
  void Reset() {
    ConfigKey root(ConfigKey::kCurrentUser, "", false, true);
    root.DeleteSubKey(config::kKeyEndpoints);
    root.DeleteSubKey(config::kKeyCurrentConfiguration);
  }

  // The order of hosts is the order of the stored list, which the tests compare as well as the
  // ports.
  static void SeedHosts(const char* name, const Hosts& hosts) {
    std::vector<Endpoint> entries;
    for (const auto& [host, port] : hosts) entries.push_back(testing::Direct(host, port));
    Seed(name, entries);
  }
};

TEST_F(ManualPortTest, WriteBranches) {
  struct Case {
    const char* name;
    int stored_port;  // kNone: no ManualPort
    Hosts test1;
    uint16_t port;
    int op;
    int result;
    Strings after;  // TEST:1
    int64_t manual_port_after;
  };
  // The rules are tried in order. In the first case c is already on 7000, so it only moves to the
  // front and a keeps 5050, although that is the current port. In the second nothing is on 7000,
  // so b (current port 6000) and c (default port 5050) are both rewritten and b, the first of
  // them, goes to the front. With six entries and no match the list stays as it is, yet the port
  // is still stored and the answer is 0.
  const Case cases[] = {
      {"an entry on the new port moves to the front",
       5050,
       {{"a", 5050}, {"b", 6000}, {"c", 7000}},
       7000,
       2,
       0,
       {"c:7000", "a:5050", "b:6000"},
       7000},
      {"entries on the current or the default port are rewritten",
       6000,
       {{"a", 443}, {"b", 6000}, {"c", 5050}},
       7000,
       2,
       0,
       {"b:7000", "a:443", "c:7000"},
       7000},
      {"the first entry rewritten stays first",
       kNone,
       {{"a", 5050}, {"b", 443}},
       7000,
       2,
       0,
       {"a:7000", "b:443"},
       7000},
      {"otherwise a copy of the first goes first",
       5050,
       {{"a", 443}, {"b", 444}},
       7000,
       2,
       0,
       {"a:7000", "a:443", "b:444"},
       7000},
      {"no copy for more than five entries",
       5050,
       {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}},
       7000,
       2,
       0,
       {"a:1", "b:2", "c:3", "d:4", "e:5", "f:6"},
       7000},
      {"op 3 writes the default port", 6000, {{"a", 6000}}, 1, 3, 0, {"a:5050"}, 5050},
      {"the current port answers 4 and writes nothing",
       6000,
       {{"a", 5050}},
       6000,
       2,
       4,
       {"a:5050"},
       6000},
      {"the default port is current when none is stored",
       kNone,
       {{"a", 5050}},
       5050,
       2,
       4,
       {"a:5050"},
       5050},
      {"port 0 is refused", 6000, {{"a", 6000}}, 0, 2, 3, {"a:6000"}, 6000},
      {"unknown op", 6000, {{"a", 6000}}, 7000, 9, 3, {"a:6000"}, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SetCurrentServer("TEST");
    if (c.stored_port != kNone) WriteNumber(kCodePath, config::kManualPort, c.stored_port);
    SeedHosts("TEST:1", c.test1);
    // These two lists sit on the default port, so they would be rewritten if the call reached
    // beyond the ids of the current code.
    SeedHosts("OTHR:1", {{"o", 5050}});
    SeedHosts("peer", {{"p", 5050}});

    // The call takes a pointer to a writable port, so it gets a copy and the const case stays
    // untouched.
    uint16_t port = c.port;
    EXPECT_EQ(SetManualPort(&port, c.op), c.result);
    EXPECT_EQ(Routes("TEST:1"), c.after);
    // With none stored, a write of 5050 answers 4, but 5050 is found in the store afterwards:
    // looking up the current port stores the default.
    EXPECT_EQ(ReadNumber(kCodePath, config::kManualPort), c.manual_port_after);
    EXPECT_EQ(Routes("OTHR:1"), (Strings{"o:5050"}));
    EXPECT_EQ(Routes("peer"), (Strings{"p:5050"}));
  }
}

TEST_F(ManualPortTest, EveryServerIdOfTheCodeMoves) {
  SetCurrentServer("TEST");
  SeedHosts("TEST:1", {{"a", 5050}});
  // The code is matched without regard to case. Here c is already on 7000 and moves ahead of b,
  // while TEST:1 has its entry rewritten, so each list is handled by itself.
  SeedHosts("test:2", {{"b", 443}, {"c", 7000}});
  SeedHosts("TEST:0", {{"d", 5050}});  // not a server id
  uint16_t port = 7000;
  ASSERT_EQ(SetManualPort(&port, 2), 0);
  EXPECT_EQ(Routes("TEST:1"), (Strings{"a:7000"}));
  EXPECT_EQ(Routes("test:2"), (Strings{"c:7000", "b:443"}));
  EXPECT_EQ(Routes("TEST:0"), (Strings{"d:5050"}));
}

TEST_F(ManualPortTest, ReadAndDefault) {
  uint16_t port = 1;
  EXPECT_EQ(SetManualPort(&port, 0), 2);  // no current server
  // There is still no current server, so the answer 1 shows that the null pointer is checked
  // before the server is looked up.
  EXPECT_EQ(SetManualPort(nullptr, 0), 1);
  WriteText(config::kKeyCurrentConfiguration, config::kServer, "TEST");
  EXPECT_EQ(SetManualPort(&port, 0), 2);  // no key for the code
  SetCurrentServer("TEST");
  EXPECT_EQ(SetManualPort(&port, 0), 0);
  EXPECT_EQ(port, 5050);
  // Reading with op 0 is not free of effects: a missing port is answered with the default and also
  // stored.
  EXPECT_EQ(ReadNumber(kCodePath, config::kManualPort), 5050);
  WriteNumber(kCodePath, config::kManualPort, 6000);
  EXPECT_EQ(SetManualPort(&port, 0), 0);
  EXPECT_EQ(port, 6000);
  port = 1;
  // Op 1 answers the default without looking at the stored port, and the 6000 in the store
  // survives it.
  EXPECT_EQ(SetManualPort(&port, 1), 0);
  EXPECT_EQ(port, 5050);
  EXPECT_EQ(ReadNumber(kCodePath, config::kManualPort), 6000);
  // Stored out of range: the default, stored.
  WriteNumber(kCodePath, config::kManualPort, 70000);
  EXPECT_EQ(SetManualPort(&port, 0), 0);
  EXPECT_EQ(port, 5050);
  EXPECT_EQ(ReadNumber(kCodePath, config::kManualPort), 5050);
}

TEST_F(ManualPortTest, WriteWithoutCurrentServer) {
  uint16_t port = 7000;
  EXPECT_EQ(SetManualPort(&port, 2), 2);
}

TEST_F(ManualPortTest, FailedEntryWriteAnswers6AndKeepsTheList) {
  SetCurrentServer("TEST");
  WriteNumber(kCodePath, config::kManualPort, 6000);
  // On success this list would become b:7000, a:443, c:7000. With the entry write failing, neither
  // the new order nor the new port may remain, and ManualPort must still name the port the entries
  // use.
  SeedHosts("TEST:1", {{"a", 443}, {"b", 6000}, {"c", 5050}});
  FailValueWrites("Port");
  uint16_t port = 7000;
  EXPECT_EQ(SetManualPort(&port, 2), 6);
  EXPECT_EQ(Routes("TEST:1"), (Strings{"a:443", "b:6000", "c:5050"}));
  EXPECT_EQ(ReadNumber(kCodePath, config::kManualPort), 6000);
}

}  // namespace
}  // namespace morvelta
