#pragma once

// A private store, runtime folder and listen port per test, loopback addresses only, a net
// core named kClientName and a transport on a hand-driven clock. The test thread is the
// service thread: kService is bound to its queue. Each test runs in its own process (the
// transport is process-wide).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/socket/tcp_socket.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_message.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/thread_queue.h"
#include "platform/sys/wait_any.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/net/transport/scripted_broker.h"
#include "tests/support/proxies/free_port.h"

namespace morvelta::testing {

inline constexpr char kClientName[] = "(**):123456789";
inline constexpr char kBrokerName[] = "ABCD:1";
inline constexpr char kService[] = "LOGIN";
inline constexpr uint32_t kServiceMessage = 0x8123;
inline constexpr uint32_t kLongTimeToLiveMs = 600000;
// Real waits for what travels over loopback sockets; generous, they end as soon as it came.
inline constexpr uint32_t kArriveMs = 10000;

inline Endpoint DirectEntry(uint16_t port, const char* protocol = "Tcp") {
  return Endpoint("127.0.0.1", port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                  nullptr);
}

inline std::vector<uint8_t> MethodBody(const char* method) {
  MessageContainer body;
  body.AddString("Method", method);
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return bytes;
}

class TransportTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);
    listen_port_ = kx::testing::PickFreeLoopbackPort();
    ASSERT_NE(listen_port_, 0);
    ::setenv(kListenPortVariable, std::to_string(listen_port_).c_str(), 1);
    queue_ = &kx::ThreadQueue::ForCurrentThread();
  }

  void TearDown() override {
    TransportStop();
    // Connect threads that are not in a handshake finish their attempt; the brokers they
    // may be talking to go only after that.
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    brokers_.clear();
    NetShutdown();
    NetCloseTransportLog();
    TransportSetTestOptions(nullptr, 0);
    ConfigStoreTest::TearDown();
  }

  // Ends one case of a table: the next starts the client again.
  void StopClient() {
    TransportStop();
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    NetShutdown();
  }

  // A broker that lives until the transport has stopped.
  ScriptedBroker& NewBroker() {
    brokers_.push_back(std::make_unique<ScriptedBroker>());
    return *brokers_.back();
  }

  // Net core under `name` (listening when asked), transport on the manual clock (or the
  // one given), kService bound to this thread.
  void StartClient(const char* name = kClientName, bool listen = false,
                   uint32_t connect_budget_ms = 30000, kx::Clock* clock = nullptr) {
    if (listen) {
      EndpointList own(name, ConfigKey::kCurrentUser);
      ASSERT_GT(own.AddAccept(AcceptEndpoint("ALL CURRENT", kOwnListenPort, "Tcp")), 0);
    }
    ASSERT_TRUE(NetInitialize(name));
    if (listen) {
      ASSERT_EQ(NetStartListening(), 1);
    }
    ASSERT_TRUE(TransportSetTestOptions(clock != nullptr ? clock : &clock_, connect_budget_ms));
    ASSERT_TRUE(TransportStart());
    ASSERT_TRUE(TransportRegisterService(kService, queue_->id(), kServiceMessage));
  }

  static void AddEntry(const char* name, const Endpoint& entry) {
    EndpointList list(name, ConfigKey::kCurrentUser);
    ASSERT_GT(list.AddConnect(entry), 0);
  }

  // Stores the broker's entry, makes it the default route and the one broker name.
  void UseBroker(const ScriptedBroker& broker, const char* name = kBrokerName) {
    EndpointList(name, ConfigKey::kCurrentUser).RemoveAllConnect();
    AddEntry(name, DirectEntry(broker.port()));
    ASSERT_TRUE(TransportSetDefaultRoute(name));
    const std::vector<std::string> names = {name};
    ASSERT_TRUE(TransportSetBrokerNames(names));
  }

  // A request from kService; its id (0 when it was not sent).
  static uint32_t Send(const char* destination, const char* service = kService,
                       uint32_t time_to_live_ms = kLongTimeToLiveMs,
                       const char* method = "CheckUserLoginStatus") {
    TransportMessage message(kService, "15", destination, service, time_to_live_ms,
                             MethodBody(method));
    return message.Send();
  }

  // Posts a hand-made envelope to the transport thread as a service would.
  static bool Post(std::vector<uint8_t> envelope) {
    kx::Message message = MakeEnvelopeMessage(WM_TRANSPORT_SEND, std::move(envelope));
    return kx::PostThreadMessage(TransportThreadId(), message);
  }

  // The next envelope delivered to kService within the time (markers are skipped).
  bool Receive(TransportMessage& out, uint32_t timeout_ms = kArriveMs) {
    if (!pending_.empty()) {
      out = std::move(pending_.front());
      pending_.pop_front();
      return true;
    }
    for (;;) {
      if (!WaitDelivery(out, timeout_ms)) return false;
      if (out.GetTag() != kMarkerTag) return true;
    }
  }

  // Lets the transport thread serve what is ready on its links: a marker envelope to the own
  // service goes through its message queue, which is served only when no link entry is
  // ready. Whatever arrives before the marker is kept for Receive.
  void Settle() {
    TransportMessage marker(kService, kMarkerTag, "", kService, kLongTimeToLiveMs,
                            MethodBody("Marker"));
    const uint32_t id = marker.GetMessageId();
    ASSERT_NE(marker.Send(), 0u);
    for (;;) {
      TransportMessage next;
      ASSERT_TRUE(WaitDelivery(next, kArriveMs));
      if (next.GetTag() == kMarkerTag && next.GetMessageId() == id) return;
      if (next.GetTag() != kMarkerTag) pending_.push_back(std::move(next));
    }
  }
  // Nothing was delivered before a marker posted now.
  bool NothingDelivered() {
    Settle();
    return pending_.empty();
  }

  // What was posted before is routed first. Then two commands in a row: the turn that served
  // the first ends with its clock step (and the one-second pass when it is due) before the
  // second is served. Then what the pass started on the links is served.
  void Tick(uint32_t ms) {
    Settle();
    clock_.Advance(std::chrono::milliseconds(ms));
    TransportLookUpService(kService, nullptr);
    TransportLookUpService(kService, nullptr);
    Settle();
  }

  kx::ManualClock clock_{1000000};
  kx::ThreadQueue* queue_ = nullptr;
  uint16_t listen_port_ = 0;
  std::deque<TransportMessage> pending_;
  std::vector<std::unique_ptr<ScriptedBroker>> brokers_;

 private:
  static constexpr char kMarkerTag[] = "marker";

  bool WaitDelivery(TransportMessage& out, uint32_t timeout_ms) {
    if (kx::WaitAny({}, queue_, timeout_ms) != 0) return false;
    kx::Message message;
    if (!queue_->Peek(&message, true)) return false;
    EXPECT_EQ(message.msg, kServiceMessage);
    out = TransportMessage(message);
    return out.IsValid();
  }
};

}  // namespace morvelta::testing
