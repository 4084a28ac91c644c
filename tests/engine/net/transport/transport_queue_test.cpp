// Queues and routing on peers whose links never come up (their entries name a listener that
// never answers): overflow, ageing, eviction, and envelopes that find no peer at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::DirectEntry;
using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::MethodBody;
using testing::TransportTest;

class TransportQueueTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_TRUE(silent_.Listen("127.0.0.1", 0, 0, false));
    StartClient();
  }

  void AddSilentPeer(const std::string& name) {
    AddEntry(name.c_str(), DirectEntry(static_cast<uint16_t>(std::stoul(silent_.LocalPort()))));
  }

  TransportMessage ExpectReturned() {
    TransportMessage returned;
    EXPECT_TRUE(Receive(returned));
    EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
    return returned;
  }

  TcpSocket silent_;  // listens, never accepts
};

TEST_F(TransportQueueTest, The33rdEnvelopeReturnsTheOldest) {
  AddSilentPeer("SILENT:1");
  std::vector<uint32_t> ids;
  for (int i = 0; i < 33; ++i) ids.push_back(Send("SILENT:1"));
  const TransportMessage returned = ExpectReturned();
  EXPECT_EQ(returned.GetMessageId(), ids.front());
  EXPECT_EQ(returned.GetDestinationEndpoint(), "SILENT:1");
  // Everything else about it is as sent.
  EXPECT_EQ(returned.GetSourceEndpoint(), kClientName);
  EXPECT_EQ(returned.GetTimeToLive(), kLongTimeToLiveMs);
  EXPECT_TRUE(NothingDelivered());
}

TEST_F(TransportQueueTest, ATimeToLiveOf1500ReturnsAfterTheSecondPass) {
  AddSilentPeer("SILENT:1");
  const uint32_t id = Send("SILENT:1", kService, 1500);
  Send("SILENT:1", kService, 2500);
  Tick(1000);
  EXPECT_TRUE(pending_.empty());
  Tick(1000);
  const TransportMessage returned = ExpectReturned();
  EXPECT_EQ(returned.GetMessageId(), id);
  EXPECT_EQ(returned.GetTimeToLive(), 500u);  // aged once, then returned as it was
  EXPECT_TRUE(NothingDelivered());
}

TEST_F(TransportQueueTest, WithoutAnyWayOutALocalEnvelopeReturnsAndAForeignOneIsDropped) {
  // No stored entries for the name and no default route.
  const uint32_t id = Send("NOWHERE:1");
  ASSERT_NE(id, 0u);
  const TransportMessage returned = ExpectReturned();
  EXPECT_EQ(returned.GetMessageId(), id);

  TransportEnvelope foreign;
  ASSERT_TRUE(foreign.Build(true, 99, {"OTHER:5", kService, "", "NOWHERE:1", kService},
                            kLongTimeToLiveMs, MethodBody("Foreign")));
  ASSERT_TRUE(Post(foreign.TakeBuffer()));
  EXPECT_TRUE(NothingDelivered());

  // A default route without stored entries does not help either.
  ASSERT_TRUE(TransportSetDefaultRoute("NOROUTE:2"));
  const uint32_t routed = Send("NOWHERE:1");  // sent before the wait for its return
  EXPECT_EQ(ExpectReturned().GetMessageId(), routed);
}

TEST_F(TransportQueueTest, TheDefaultRouteCarriesWhatHasNoPeer) {
  AddSilentPeer("ROUTE:1");
  AddSilentPeer("DIRECT:2");
  ASSERT_TRUE(TransportSetDefaultRoute("ROUTE:1"));
  // Through the route's peer, although the destination has entries of its own.
  std::vector<uint32_t> ids;
  for (int i = 0; i < 33; ++i) ids.push_back(Send("DIRECT:2"));
  const TransportMessage returned = ExpectReturned();
  EXPECT_EQ(returned.GetMessageId(), ids.front());
  TransportDropEndpoint("ROUTE:1");
  for (int i = 1; i < 33; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ExpectReturned().GetMessageId(), ids[i]);
  }
}

TEST_F(TransportQueueTest, TheSixteenthPeerEvictsTheLeastActiveOne) {
  std::vector<uint32_t> ids;
  for (int i = 1; i <= 16; ++i) {
    const std::string name = "PEER:" + std::to_string(i);
    AddSilentPeer(name);
    ids.push_back(Send(name.c_str()));
    Tick(10);  // each peer a little younger than the one before
  }
  const TransportMessage returned = ExpectReturned();
  EXPECT_EQ(returned.GetMessageId(), ids.front());
  EXPECT_EQ(returned.GetDestinationEndpoint(), "PEER:1");
  EXPECT_TRUE(NothingDelivered());
}

TEST_F(TransportQueueTest, DroppingAnEndpointReturnsItsQueueInOrder) {
  AddSilentPeer("SILENT:1");
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Send("SILENT:1"));
  Settle();
  EXPECT_TRUE(TransportDropEndpoint("SILENT:1"));
  for (const uint32_t id : ids) EXPECT_EQ(ExpectReturned().GetMessageId(), id);
  EXPECT_FALSE(TransportDropEndpoint(std::string(256, 'x').c_str()));
}

}  // namespace
}  // namespace morvelta
