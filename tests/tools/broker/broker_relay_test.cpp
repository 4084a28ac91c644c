// The broker between clients: envelopes relayed unchanged but for their time-to-live, returned
// to their sender when they cannot be delivered or expire, forged ones dropped; links
// replaced when reopened, clients forgotten once both links are gone; silence and the bytes a
// test may put on a client's write link.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerHex;

constexpr char kAlpha[] = "alpha:11";
constexpr char kBeta[] = "beta:22";

class BrokerRelayTest : public BrokerTest {
 protected:
  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    options.keepalives = false;
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  }

  static std::vector<uint8_t> Request(const std::string& from, const std::string& to, uint32_t id,
                                      uint32_t ttl_ms) {
    morvelta::MessageContainer container;
    std::vector<uint8_t> body;
    EXPECT_TRUE(container.AddString("Method", "Say") && container.Serialize(body));
    morvelta::EnvelopeAddress address{from, "CHAT", "", to, "CHAT"};
    morvelta::TransportEnvelope envelope;
    EXPECT_TRUE(envelope.Build(true, id, address, ttl_ms, body));
    return envelope.TakeBuffer();
  }

  static std::vector<uint8_t> Returned(std::vector<uint8_t> bytes) {
    morvelta::SetEnvelopeReturned(bytes);
    return WithoutTimeToLive(bytes);
  }
};

TEST_F(BrokerRelayTest, RelaysUnchangedButAgedAndReturnsWhatCannotBeDelivered) {
  Links alpha = OpenBoth(kAlpha);
  Links beta = OpenBoth(kBeta);

  const std::vector<uint8_t> to_beta = Request(kAlpha, kBeta, 1, 20000);
  ASSERT_TRUE(alpha.write.Send(to_beta));
  auto got = beta.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(WithoutTimeToLive(*got)), BrokerHex(WithoutTimeToLive(to_beta)));
  EXPECT_LE(morvelta::EnvelopeTimeToLive(*got), 20000u);

  // To a client the broker does not know: back to alpha with bit 5, checksums as they were.
  const std::vector<uint8_t> to_nobody = Request(kAlpha, "nobody:9", 2, 20000);
  ASSERT_TRUE(alpha.write.Send(to_nobody));
  got = alpha.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(WithoutTimeToLive(*got)), BrokerHex(Returned(to_nobody)));
  morvelta::TransportEnvelope returned;
  std::vector<uint8_t> copy = *got;
  EXPECT_TRUE(returned.Attach(copy));
  EXPECT_EQ(returned.GetKind(), morvelta::kEnvelopeKindReturned);

  // A source that is not the link's client is dropped, and nothing reaches beta.
  ASSERT_TRUE(alpha.write.Send(Request(kBeta, kBeta, 3, 20000)));
  EXPECT_TRUE(broker_->WaitCounter("forged", 1, kWaitMs));
  EXPECT_TRUE(beta.read.Quiet(100));
  EXPECT_TRUE(alpha.read.Quiet(0));
}

TEST_F(BrokerRelayTest, ReturnsAnEnvelopeThatExpiresWhileItWaits) {
  Links alpha = OpenBoth(kAlpha);
  Links beta = OpenBoth(kBeta);
  ASSERT_TRUE(broker_->Hold(kBeta, true));
  const std::vector<uint8_t> request = Request(kAlpha, kBeta, 7, 150);
  ASSERT_TRUE(alpha.write.Send(request));
  const auto got = alpha.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(WithoutTimeToLive(*got)), BrokerHex(Returned(request)));
  ASSERT_TRUE(broker_->Hold(kBeta, false));
  EXPECT_TRUE(beta.read.Quiet(100));
}

TEST_F(BrokerRelayTest, AReopenedLinkReplacesTheOldOne) {
  Links alpha = OpenBoth(kAlpha);
  LoopbackClient second_read = OpenLink(kAlpha, morvelta::kLinkSenderReads);
  EXPECT_TRUE(alpha.read.ClosedWithoutData(kWaitMs));
  // An envelope to itself comes back on the new read link.
  ASSERT_TRUE(alpha.write.Send(Request(kAlpha, kAlpha, 4, 20000)));
  EXPECT_TRUE(second_read.ReadEnvelope(kWaitMs).has_value());
}

TEST_F(BrokerRelayTest, AClientIsForgottenOnceBothLinksAreGone) {
  Links beta = OpenBoth(kBeta);
  {
    Links alpha = OpenBoth(kAlpha);
    ASSERT_TRUE(broker_->CloseLinks(kAlpha, "read"));
    EXPECT_TRUE(alpha.read.ClosedWithoutData(kWaitMs));
    // With its write link still up the client stays.
    ASSERT_EQ(broker_->Clients().size(), 2u);
  }
  // The client went away (as one does that takes a new name): the old pair is dropped.
  ASSERT_TRUE(broker_->WaitGone(kAlpha, kWaitMs));
  const std::vector<uint8_t> request = Request(kBeta, kAlpha, 5, 20000);
  ASSERT_TRUE(beta.write.Send(request));
  const auto got = beta.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(WithoutTimeToLive(*got)), BrokerHex(Returned(request)));
}

TEST_F(BrokerRelayTest, SilenceHoldsEverythingBackUntilResumed) {
  ASSERT_TRUE(broker_->SetKeepAlives(true));
  ASSERT_TRUE(broker_->SetAnswers({"0,4,100,3"}));
  Links alpha = OpenBoth(kAlpha);
  ASSERT_TRUE(broker_->Silent());
  ASSERT_TRUE(alpha.write.Send(Request(kAlpha, kAlpha, 6, 20000)));
  // Neither the envelope nor keep-alives while silent; hellos are still answered.
  EXPECT_TRUE(alpha.read.Quiet(300));
  std::vector<uint8_t> reply;
  LoopbackClient other = OpenLink(kBeta, morvelta::kLinkSenderReads, &reply);
  EXPECT_EQ(reply.size(), kReplyBytes);
  ASSERT_TRUE(broker_->Resume());
  const auto got = alpha.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(morvelta::TransportEnvelope::FindString(2, *got), "CHAT");
}

TEST_F(BrokerRelayTest, ControlConnectionWritesWhereATestAsks) {
  Links alpha = OpenBoth(kAlpha);
  // On the client's write link, where the broker itself never writes.
  const std::vector<uint8_t> stray = {1, 2, 3};
  ASSERT_TRUE(broker_->Poke(kAlpha, stray));
  auto got = alpha.write.Read(stray.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, stray);

  // Raw bytes and built envelopes, damaged or not, on its read link.
  ASSERT_TRUE(broker_->Push(kAlpha, stray));
  got = alpha.read.Read(stray.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, stray);

  const auto id = broker_->SendEnvelope(kAlpha, "dst-service=CHAT kind=reply id=77 tag=15");
  ASSERT_EQ(id, 77u);
  got = alpha.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(got.has_value());
  morvelta::TransportEnvelope envelope;
  ASSERT_TRUE(envelope.Attach(*got));
  EXPECT_EQ(envelope.GetKind(), morvelta::kEnvelopeKindReply);
  EXPECT_EQ(envelope.GetMessageId(), 77u);
  EXPECT_EQ(envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(envelope.GetDestinationEndpoint(), kAlpha);
  EXPECT_EQ(envelope.GetDestinationService(), "CHAT");
  EXPECT_EQ(envelope.GetTag(), "15");

  struct Case {
    const char* damage;
    bool fixed_part_ok;
  };
  for (const Case c :
       {Case{"header-checksum", true}, Case{"body-checksum", true}, Case{"id0", true},
        Case{"header-len-21", false}, Case{"bit7", false}, Case{"version", false}}) {
    SCOPED_TRACE(c.damage);
    ASSERT_TRUE(broker_->SendEnvelope(kAlpha, std::string("dst-service=CHAT damage=") + c.damage));
    got = alpha.read.Read(morvelta::kEnvelopeFixedBytes, kWaitMs);
    ASSERT_TRUE(got.has_value());
    size_t total = 0;
    EXPECT_EQ(morvelta::CheckEnvelopeFixedPart(*got, total), c.fixed_part_ok);
    morvelta::EnvelopeSizes sizes;
    ASSERT_TRUE(morvelta::ReadEnvelopeSizes(*got, sizes));
    if (!c.fixed_part_ok) {
      // The rest follows as built: read it by the size the envelope had before the damage.
      alpha.read.Close();
      alpha.read = OpenLink(kAlpha, morvelta::kLinkSenderReads);
      ASSERT_TRUE(broker_->WaitLinks(kAlpha, kWaitMs));
      continue;
    }
    auto rest = alpha.read.Read(sizes.Total() - got->size(), kWaitMs);
    ASSERT_TRUE(rest.has_value());
    got->insert(got->end(), rest->begin(), rest->end());
    EXPECT_FALSE(envelope.Attach(*got));
  }
}

}  // namespace
}  // namespace kxbroker::test

namespace kxbroker::test {
namespace {

// The thread that reads a client's write link also writes what it relays, when it can do so
// at once. A receiver that does not read must not hold that thread (and with it every other
// envelope of the sender) up: what does not go out at once is finished by the receiver's own
// link, whole and in order, once the receiver reads again.
TEST_F(BrokerRelayTest, AReceiverThatDoesNotReadHoldsUpNeitherTheSenderNorItsEnvelopes) {
  Links alpha = OpenBoth(kAlpha);
  Links beta = OpenBoth(kBeta);
  // Far more than the loopback socket buffers between the broker and beta hold while beta
  // reads nothing.
  constexpr size_t kEnvelopes = 6;
  constexpr size_t kBodyBytes = 4u << 20;
  std::vector<std::vector<uint8_t>> sent;
  for (size_t i = 0; i < kEnvelopes; ++i) {
    const std::vector<uint8_t> body(kBodyBytes, static_cast<uint8_t>(0x40 + i));
    morvelta::TransportEnvelope envelope;
    ASSERT_TRUE(envelope.Build(true, static_cast<uint32_t>(100 + i),
                               {kAlpha, "CHAT", "", kBeta, "CHAT"}, 20000, body));
    sent.push_back(envelope.TakeBuffer());
  }
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& bytes : sent) ASSERT_TRUE(alpha.write.Send(bytes));

  // The broker still reads alpha and answers its Ping at once, long before a write to beta
  // could time out.
  morvelta::MessageContainer ping;
  std::vector<uint8_t> ping_body;
  ASSERT_TRUE(ping.AddString("Method", "Ping") && ping.Serialize(ping_body));
  morvelta::TransportEnvelope request;
  ASSERT_TRUE(request.Build(true, 7, {kAlpha, "PING", "", kBrokerName, "PING"}, 20000, ping_body));
  ASSERT_TRUE(alpha.write.Send(request.bytes()));
  const auto reply = alpha.read.ReadEnvelope(kWaitMs);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(morvelta::TransportEnvelope::FindString(2, *reply), "PING");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWaitMs));

  // Beta gets every envelope whole and in order; nothing came back.
  for (size_t i = 0; i < kEnvelopes; ++i) {
    SCOPED_TRACE(i);
    const auto got = beta.read.ReadEnvelope(kWaitMs);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(WithoutTimeToLive(*got) == WithoutTimeToLive(sent[i]));
  }
  EXPECT_TRUE(alpha.read.Quiet(100));
  EXPECT_EQ(broker_->Report().Counter("returned"), 0u);
}

}  // namespace
}  // namespace kxbroker::test
