// The stored server configuration the session connects with, and the broker list read from it.

#include "engine/session/server_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/session/temporary_name.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

constexpr char kCodeKey[] = "Current configuration\\Servers\\ABCD";

class ServerConfigTest : public SessionTest {
 protected:
  std::string ProtectedKey(const char* path) {
    const ConfigKey key(ConfigKey::kCurrentUser, path, true, false);
    char text[300] = {};
    return key.GetProtectedText(config::kEndpointKey, text, sizeof text) > 0 ? std::string(text)
                                                                             : "<missing>";
  }

  kx::SeededRandom random_{11};
};

// A first start with nothing stored: the built-in default server, its default way in, and a
// temporary name with an empty key.
TEST_F(ServerConfigTest, FirstStartStoresTheDefaultServer) {
  for (const bool with_id : {false, true}) {
    SCOPED_TRACE(with_id ? "empty id" : "no id");
    std::filesystem::remove(hkcu_path_);
    kx::Registry::Reset();
    ServerState state;
    std::string name;
    std::string id;
    LoadServerConfig(state, name, with_id ? &id : nullptr, random_);
    if (with_id) {
      EXPECT_EQ(id, "DEMO:1");
    }
    EXPECT_EQ(state.code, "DEMO");
    EXPECT_EQ(state.home_broker, "DEMO:1");
    EXPECT_EQ(state.brokers.names(), (std::vector<std::string>{"DEMO:1"}));
    EXPECT_TRUE(state.key.empty());
    EXPECT_TRUE(IsTemporaryName(name));
    EXPECT_EQ(ReadText("Current configuration", "Server"), "DEMO");
    EXPECT_EQ(ReadText("Current configuration\\Servers\\DEMO", "HomeBroker"), "DEMO:1");
    EXPECT_EQ(ReadText("Current configuration\\Servers\\DEMO", "Desk"), "DEMO Server ");
    EXPECT_EQ(ReadText("Current configuration\\Servers\\DEMO", "Endpoint"), name);
    EXPECT_EQ(ProtectedKey("Current configuration\\Servers\\DEMO"), "");
    EXPECT_EQ(Routes("DEMO:1"), (std::vector<std::string>{"127.0.0.1:5050"}));
  }
}

// Sub keys that name no broker are deleted, brokers without a usable way in too, and the rest
// are listed newest first.
TEST_F(ServerConfigTest, BrokerListNewestFirstWithoutJunk) {
  AddBroker("ABCD:1", 6001, 100);
  AddBroker("ABCD:2", 6002, 200);
  WriteNumber((std::string(kCodeKey) + "\\not a broker").c_str(), config::kLastUpdate, 300);
  Seed("ABCD:3", {Direct("127.0.0.1", 0), Direct("", 6003)});
  WriteNumber((std::string(kCodeKey) + "\\ABCD:3").c_str(), config::kLastUpdate, 400);
  Seed("ABCD:4", {Direct("127.0.0.1", 0), Direct("127.0.0.1", 6004, "")});
  Seed("ABCD:4", {Direct("127.0.0.1", 6004)});
  WriteNumber((std::string(kCodeKey) + "\\ABCD:4").c_str(), config::kLastUpdate, 50);

  BrokerList list;
  LoadServerList("ABCD", list);
  EXPECT_EQ(list.names(), (std::vector<std::string>{"ABCD:2", "ABCD:1", "ABCD:4"}));
  const kx::RegKey code_key = RawUserKey(std::string("Software\\Morvelta\\") + kCodeKey);
  EXPECT_EQ(SubKeys(code_key), (std::vector<std::string>{"ABCD:1", "ABCD:2", "ABCD:4"}));
  // Unusable ways are removed from a broker that keeps others.
  EXPECT_EQ(Routes("ABCD:4"), (std::vector<std::string>{"127.0.0.1:6004"}));
  EXPECT_TRUE(Routes("ABCD:3").empty());

  BrokerList none;
  LoadServerList("NONE", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(ServerConfigTest, AServerIdBecomesTheHomeBrokerACodeKeepsIt) {
  AddBroker("ABCD:7", 6007, 10);
  ServerState state;
  std::string name;
  std::string id = "ABCD:7";
  LoadServerConfig(state, name, &id, random_);
  EXPECT_EQ(state.home_broker, "ABCD:7");

  std::string code_only = "ABCD";
  LoadServerConfig(state, name, &code_only, random_);
  EXPECT_EQ(state.home_broker, "ABCD:7");

  // A home broker that is no broker name is replaced by the code's first broker.
  WriteText(kCodeKey, config::kHomeBroker, "ABCD\\..");
  LoadServerConfig(state, name, nullptr, random_);
  EXPECT_EQ(state.home_broker, "ABCD:1");
  EXPECT_EQ(ReadText(kCodeKey, "HomeBroker"), "ABCD:1");
}

// A given name is stored with the key (protected); without one, a registered stored name is
// kept with its key, and a temporary one is replaced.
TEST_F(ServerConfigTest, OwnNameAndKey) {
  ServerState state;
  std::string id = "ABCD:1";
  std::string name = "ABCD:500";
  state.key = "K3Y-0123456789";
  Seed("(**):1", {Direct("127.0.0.1", 7000)});
  WriteText(kCodeKey, config::kEndpoint, "(**):1");
  LoadServerConfig(state, name, &id, random_);
  EXPECT_EQ(ReadText(kCodeKey, "Endpoint"), "ABCD:500");
  EXPECT_EQ(ProtectedKey(kCodeKey), "K3Y-0123456789");
  EXPECT_FALSE(DumpHolds("K3Y-0123456789"));
  EXPECT_TRUE(Routes("(**):1").empty());  // the previous name's ways are gone

  ServerState again;
  std::string none;
  LoadServerConfig(again, none, nullptr, random_);
  EXPECT_EQ(none, "ABCD:500");
  EXPECT_EQ(again.key, "K3Y-0123456789");

  WriteText(kCodeKey, config::kEndpoint, "(**):42");
  std::string fresh;
  LoadServerConfig(again, fresh, nullptr, random_);
  EXPECT_TRUE(IsTemporaryName(fresh));
  EXPECT_NE(fresh, "(**):42");
  EXPECT_TRUE(again.key.empty());
  EXPECT_EQ(ProtectedKey(kCodeKey), "");
}

}  // namespace
}  // namespace morvelta::testing
