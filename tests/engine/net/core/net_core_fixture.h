#pragma once

// A private store, runtime folder and listen port per test, loopback addresses only, and
// the net core shut down after every test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/socket/tcp_socket.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/support/proxies/free_port.h"

namespace morvelta::testing {

inline constexpr char kOwnName[] = "NET:CORE:TEST";

// A listener on 127.0.0.1 with a port chosen by the system; it never accepts, so connects
// succeed and wait in its backlog.
inline std::unique_ptr<TcpSocket> ListenOnLoopback() {
  auto socket = std::make_unique<TcpSocket>();
  if (!socket->Listen("127.0.0.1", 0, 0, false)) return nullptr;
  return socket;
}

inline uint16_t PortOf(const Socket& socket) {
  return static_cast<uint16_t>(std::stoul(socket.LocalPort()));
}

class NetCoreTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);
    // Free now, and outside the ports outgoing connects take meanwhile.
    port_ = kx::testing::PickFreeLoopbackPort();
    ASSERT_NE(port_, 0);
    ::setenv(kListenPortVariable, std::to_string(port_).c_str(), 1);
  }

  void TearDown() override {
    NetShutdown();
    NetCloseTransportLog();
    NetSetFirstHeaderTimeoutMs(kFirstHeaderTimeoutMs);
    ConfigStoreTest::TearDown();
  }

  // Stores one accept entry for the own endpoint.
  static void AddAcceptEntry(const char* host, uint16_t port = kOwnListenPort,
                             const char* protocol = "Tcp") {
    EndpointList list(kOwnName, ConfigKey::kCurrentUser);
    ASSERT_GT(list.AddAccept(AcceptEndpoint(host, port, protocol)), 0);
  }

  // Initialised and listening on 127.0.0.1:port_.
  void StartEngine() {
    AddAcceptEntry("ALL CURRENT");
    ASSERT_TRUE(NetInitialize(kOwnName));
    ASSERT_EQ(NetStartListening(), 1);
  }

  std::unique_ptr<TcpSocket> Connect() const {
    auto socket = std::make_unique<TcpSocket>();
    uint32_t budget_ms = 5000;
    EXPECT_TRUE(socket->Connect("127.0.0.1", port_, &budget_ms, false));
    return socket;
  }

  // -1 when the peer closed within the budget, 0 when it kept silent, 1 when a byte came.
  static int AwaitByteOrClose(Socket& socket, uint32_t budget_ms) {
    uint8_t byte = 0;
    const int got = socket.ReceiveExact(&byte, 1, &budget_ms);
    return got < 0 ? -1 : got;
  }

  uint16_t port_ = 0;
};

}  // namespace morvelta::testing
