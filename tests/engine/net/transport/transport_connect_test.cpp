// Connect threads against scripted replies: "try again" is retried five times per link, flag
// replies of version 3 and lower, refusals recorded in the connect-failure cache and cleared
// by the next link, and a stop that neither waits for a connect thread nor lets a late one in.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::DirectEntry;
using testing::HelloAnswer;
using testing::kArriveMs;
using testing::kBrokerName;
using testing::kClientName;
using testing::ScriptedBroker;
using testing::TransportTest;

class TransportConnectTest : public TransportTest {
 protected:
  // The request comes back once both connects failed and the peer was deleted.
  void ExpectReturned(uint32_t id) {
    TransportMessage returned;
    ASSERT_TRUE(Receive(returned));
    EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
    EXPECT_EQ(returned.GetMessageId(), id);
  }
};

uint8_t FailureCode(const char* name, int64_t* seconds = nullptr) {
  uint8_t code = 0xEE;
  int64_t when = -1;
  EXPECT_TRUE(TransportGetConnectFailure(name, &code, &when));
  if (seconds != nullptr) *seconds = when;
  return code;
}

TEST_F(TransportConnectTest, TryAgainToEveryHelloGivesFiveHellosPerLinkThenCodeFour) {
  ScriptedBroker& broker = NewBroker();
  broker.Script({}, HelloAnswer{4, kTransportReplyTryAgain, 2500, 4});
  StartClient();
  UseBroker(broker);
  const uint32_t id = Send(kBrokerName);
  ExpectReturned(id);
  const std::vector<testing::SeenHello> hellos = broker.Hellos();
  EXPECT_EQ(hellos.size(), 10u);
  size_t writes = 0;
  for (const auto& seen : hellos) writes += seen.hello.direction == 0 ? 1 : 0;
  EXPECT_EQ(writes, 5u);
  int64_t seconds = 0;
  EXPECT_EQ(FailureCode(kBrokerName, &seconds), kTransportReplyTryAgain);
  EXPECT_GT(seconds, 1600000000);
}

TEST_F(TransportConnectTest, VersionThreeRepliesCarryASuccessFlag) {
  struct Case {
    const char* name;
    uint8_t flag;
    bool accepted;
  };
  const Case cases[] = {{"flag 1: accepted", 1, true}, {"flag 0: refused as 1", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    broker.Script({}, HelloAnswer{3, c.flag, 2500, 4});
    StartClient();
    UseBroker(broker);
    const uint32_t id = Send(kBrokerName);
    if (c.accepted) {
      auto link = broker.TakeLink(0, kArriveMs);
      ASSERT_NE(link, nullptr);
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(link->ReadEnvelope(bytes, kArriveMs));
      EXPECT_EQ(FailureCode(kBrokerName), 0);
    } else {
      ExpectReturned(id);
      EXPECT_EQ(broker.HelloCount(), 2u);
      EXPECT_EQ(FailureCode(kBrokerName), 1);
    }
    StopClient();
  }
}

TEST_F(TransportConnectTest, ALinkInstalledLaterClearsTheRecordedCode) {
  ScriptedBroker& broker = NewBroker();
  // Both first hellos are told "name not accepted", every later one is accepted.
  broker.Script({HelloAnswer{4, 3, 2500, 4}, HelloAnswer{4, 3, 2500, 4}}, HelloAnswer{});
  StartClient();
  UseBroker(broker);
  ExpectReturned(Send(kBrokerName));
  EXPECT_EQ(FailureCode(kBrokerName), 3);

  const uint32_t id = Send(kBrokerName);
  auto link = broker.TakeLink(0, kArriveMs);
  ASSERT_NE(link, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(link->ReadEnvelope(bytes, kArriveMs));
  TransportEnvelope request;
  ASSERT_TRUE(request.Attach(bytes));
  EXPECT_EQ(request.GetMessageId(), id);
  int64_t seconds = -1;
  EXPECT_EQ(FailureCode(kBrokerName, &seconds), 0);
  EXPECT_EQ(seconds, 0);
}

TEST_F(TransportConnectTest, NoConnectionRecordsOne) {
  StartClient();
  AddEntry(kBrokerName, DirectEntry(9, "Bogus"));
  ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
  ExpectReturned(Send(kBrokerName));
  EXPECT_EQ(FailureCode(kBrokerName), 1);
}

TEST_F(TransportConnectTest, FailureLookUpsRefuseBadNames) {
  StartClient();
  uint8_t code = 9;
  int64_t seconds = 9;
  EXPECT_FALSE(TransportGetConnectFailure("", &code, &seconds));
  EXPECT_FALSE(TransportGetConnectFailure(nullptr, &code, &seconds));
  EXPECT_FALSE(TransportGetConnectFailure(std::string(256, 'n').c_str(), &code, &seconds));
  EXPECT_TRUE(TransportGetConnectFailure(std::string(255, 'n').c_str(), &code, &seconds));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seconds, 0);
}

TEST_F(TransportConnectTest, StopDoesNotWaitForAConnectOnASilentListener) {
  TcpSocket silent;  // listens, never accepts: the hello is never answered
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 0, false));
  StartClient(kClientName, false, 60000);
  AddEntry(kBrokerName, DirectEntry(static_cast<uint16_t>(std::stoul(silent.LocalPort()))));
  ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
  const uint32_t id = Send(kBrokerName);
  Settle();
  EXPECT_EQ(TransportConnectThreadCount(), 2u);

  const auto started = std::chrono::steady_clock::now();
  TransportStop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ExpectReturned(id);
  // The handshakes were cancelled: the threads end long before their budget.
  EXPECT_TRUE(TransportWaitForConnectThreads(5000));
}

// A stop also ends a connect thread inside its attempt, before any hello: here the attempt
// waits for an HTTP proxy that never answers, which would hold it for half a minute.
TEST_F(TransportConnectTest, StopEndsAConnectWaitingForItsProxy) {
  TcpSocket silent;  // listens, never accepts: the CONNECT is never answered
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 0, false));
  const auto proxy_port = static_cast<uint16_t>(std::stoul(silent.LocalPort()));
  StartClient(kClientName, false, 60000);
  AddEntry(kBrokerName, Endpoint("127.0.0.1", 9, "HttpTnl", nullptr, 0, nullptr, nullptr, 0,
                                 "127.0.0.1", proxy_port, nullptr, nullptr));
  ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
  const uint32_t id = Send(kBrokerName);
  uint32_t wait_ms = kArriveMs;
  ASSERT_EQ(silent.WaitReadable(&wait_ms), 1);

  TransportStop();
  // They end within 100 ms; the bound leaves room for a loaded machine.
  EXPECT_TRUE(TransportWaitForConnectThreads(1000));
  ExpectReturned(id);
}

TEST_F(TransportConnectTest, ALateConnectAfterARestartIsClosedUnused) {
  ScriptedBroker& broker = NewBroker();
  broker.Hold();
  StartClient();
  // CONNECT to the broker itself: the connect threads wait inside NetConnect for its "200".
  AddEntry(kBrokerName, DirectEntry(broker.port(), "HttpTnlMsq"));
  ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
  Send(kBrokerName);
  ASSERT_TRUE(broker.WaitConnectHeaders(2, kArriveMs));

  TransportStop();
  NetShutdown();
  ASSERT_TRUE(NetInitialize("NEW:NAME"));
  ASSERT_TRUE(TransportStart());
  ASSERT_TRUE(TransportRegisterService(testing::kService, queue_->id(), testing::kServiceMessage));
  ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
  broker.Release();
  ASSERT_TRUE(broker.WaitClosedWithoutHello(2, kArriveMs));
  EXPECT_EQ(broker.HelloCount(), 0u);
  EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));

  // The new run connects under the new name.
  Send(kBrokerName);
  ASSERT_TRUE(broker.WaitHellos(2, kArriveMs));
  for (const auto& seen : broker.Hellos()) {
    EXPECT_EQ(seen.hello.own_endpoint, "NEW:NAME");
    EXPECT_TRUE(seen.after_connect);
  }
}

}  // namespace
}  // namespace morvelta
