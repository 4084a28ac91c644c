#pragma once

// A temporary store, an initialised net core and an empty credential cache per test; helpers
// to fill the connect entries of one endpoint name.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/connect/connect_observer.h"
#include "engine/net/connect/net_connect.h"
#include "engine/net/connect/proxy_credential_cache.h"
#include "engine/net/core/net_core.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {

inline constexpr char kPeerName[] = "netconnect-peer";

// A prompt the test owns, handed to the net layer without giving it a share: the test keeps
// it alive until it has installed another.
inline std::shared_ptr<ProxyCredentialPrompt> Unowned(ProxyCredentialPrompt& prompt) {
  return std::shared_ptr<ProxyCredentialPrompt>(std::shared_ptr<void>(), &prompt);
}

// Records every entry number it is asked about; answers false from `stop_at` on.
class RecordingObserver : public ConnectObserver {
 public:
  bool OnAttempt(int index, const Endpoint& /*endpoint*/) override {
    seen.push_back(index);
    return stop_at == 0 || index != stop_at;
  }
  std::vector<int> seen;
  int stop_at = 0;
};

class NetConnectTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    ASSERT_TRUE(NetInitialize("netconnect-self"));
    ProxyCredentialCache::Get().Clear();
  }
  void TearDown() override {
    NetSetProxyCredentialPrompt(nullptr);
    NetShutdown();
    ProxyCredentialCache::Get().Clear();
    ConfigStoreTest::TearDown();
  }

  static Endpoint Direct(const char* protocol, uint16_t port = 9) {
    return Endpoint("127.0.0.1", port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0,
                    nullptr, nullptr);
  }
  void AddEntry(const Endpoint& endpoint) {
    EndpointList list(kPeerName, ConfigKey::kCurrentUser);
    ASSERT_GT(list.AddConnect(endpoint), 0);
  }
  std::unique_ptr<Endpoint> StoredEntry(int n) {
    EndpointList list(kPeerName, ConfigKey::kCurrentUser);
    return list.GetConnect(n);
  }
};

}  // namespace morvelta::testing
