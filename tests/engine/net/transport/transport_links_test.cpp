// Links to a scripted broker: both links come up with the right hellos, envelopes cross them
// both ways, the reply's version, interval and count decide keep-alives and dead links, and a
// broken or misbehaving link is reopened while the queue stays.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/transport/broker_link_watch.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::BrokerLink;
using testing::HelloAnswer;
using testing::kArriveMs;
using testing::kBrokerName;
using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::MethodBody;
using testing::ScriptedBroker;
using testing::TransportTest;

// An envelope from the broker to the client's service.
std::vector<uint8_t> FromBroker(bool request, uint32_t id, const char* method = "Pushed",
                                std::string_view source = kBrokerName,
                                std::string_view destination = kClientName,
                                std::string_view service = kService) {
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(request, id, {source, service, "", destination, service},
                             kLongTimeToLiveMs, MethodBody(method)));
  return std::vector<uint8_t>(envelope.bytes().begin(), envelope.bytes().end());
}

class TransportLinksTest : public TransportTest {
 protected:
  // Sends a request and answers it over the read link: both links are then installed, and
  // their last activity is the manual clock's now.
  void BringUp(ScriptedBroker& broker) {
    const uint32_t id = Send(kBrokerName);
    ASSERT_NE(id, 0u);
    write_link_ = broker.TakeLink(0, kArriveMs);
    read_link_ = broker.TakeLink(1, kArriveMs);
    ASSERT_NE(write_link_, nullptr);
    ASSERT_NE(read_link_, nullptr);
    std::vector<uint8_t> request;
    ASSERT_TRUE(write_link_->ReadEnvelope(request, kArriveMs));
    TransportEnvelope seen;
    ASSERT_TRUE(seen.Attach(request));
    EXPECT_EQ(seen.GetMessageId(), id);
    ASSERT_TRUE(read_link_->Write(FromBroker(false, id, "Answer")));
    TransportMessage reply;
    ASSERT_TRUE(Receive(reply));
    EXPECT_EQ(reply.GetMessageId(), id);
  }

  // The next envelope the broker reads on the client's write link.
  TransportEnvelope NextOnWriteLink(BrokerLink& link, uint32_t timeout_ms = kArriveMs) {
    std::vector<uint8_t> bytes;
    TransportEnvelope envelope;
    if (link.ReadEnvelope(bytes, timeout_ms)) {
      EXPECT_TRUE(envelope.Attach(bytes));
    }
    return envelope;
  }

  std::unique_ptr<BrokerLink> write_link_;
  std::unique_ptr<BrokerLink> read_link_;
};

TEST_F(TransportLinksTest, BothLinksComeUpAndARequestComesBackAsAReply) {
  ScriptedBroker& broker = NewBroker();
  StartClient();
  UseBroker(broker);
  ASSERT_TRUE(TransportSetCredential("0123456789abcdef0123456789abcdefKEY"));

  const uint32_t id = Send(kBrokerName, "PING", kLongTimeToLiveMs, "Ping");
  ASSERT_NE(id, 0u);
  auto write_link = broker.TakeLink(0, kArriveMs);
  auto read_link = broker.TakeLink(1, kArriveMs);
  ASSERT_NE(write_link, nullptr);
  ASSERT_NE(read_link, nullptr);
  for (const auto* link : {write_link.get(), read_link.get()}) {
    EXPECT_EQ(link->hello().version, kTransportHandshakeVersion);
    EXPECT_EQ(link->hello().hello.own_endpoint, kClientName);
    EXPECT_EQ(link->hello().hello.target_endpoint, kBrokerName);
    EXPECT_EQ(link->hello().hello.credential, "0123456789abcdef0123456789abcdefKEY");
  }

  const TransportEnvelope request = NextOnWriteLink(*write_link);
  ASSERT_TRUE(request.IsValid());
  EXPECT_EQ(request.GetKind(), kEnvelopeKindRequest);
  EXPECT_EQ(request.GetMessageId(), id);
  EXPECT_EQ(request.GetSourceEndpoint(), kClientName);
  EXPECT_EQ(request.GetSourceService(), kService);
  EXPECT_EQ(request.GetTag(), "15");
  EXPECT_EQ(request.GetDestinationEndpoint(), kBrokerName);
  EXPECT_EQ(request.GetDestinationService(), "PING");

  ASSERT_TRUE(read_link->Write(FromBroker(false, id, "Ping")));
  TransportMessage reply;
  ASSERT_TRUE(Receive(reply));
  EXPECT_EQ(reply.GetKind(), kEnvelopeKindReply);
  EXPECT_EQ(reply.GetMessageId(), id);
  EXPECT_TRUE(reply.IsReceived());
  // A received message is never sent on.
  EXPECT_EQ(reply.Send(), 0u);
  EXPECT_EQ(broker.HelloCount(), 2u);
}

TEST_F(TransportLinksTest, EnvelopesKeepTheirOrderOnOnePeer) {
  ScriptedBroker& broker = NewBroker();
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  std::vector<uint32_t> sent;
  for (int i = 0; i < 20; ++i) sent.push_back(Send(kBrokerName));
  for (const uint32_t id : sent) {
    SCOPED_TRACE(id);
    EXPECT_EQ(NextOnWriteLink(*write_link_).GetMessageId(), id);
  }
}

// What a broker pushes for a service whose thread is held waits there only up to the bound;
// the rest, from another endpoint, is dropped: nothing goes back on the links.
TEST_F(TransportLinksTest, PushesForAHeldServiceThreadWaitOnlyUpToItsBytes) {
  ScriptedBroker& broker = NewBroker();
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  kx::ThreadQueue held;
  ASSERT_TRUE(TransportRegisterService("HELD", held.id(), 1));
  const std::vector<uint8_t> body(kMaxServiceQueueBytes / 4, 'p');
  for (uint32_t id = 1; id <= 8; ++id) {
    TransportEnvelope pushed;
    ASSERT_TRUE(pushed.Build(true, id, {kBrokerName, "HELD", "", kClientName, "HELD"},
                             kLongTimeToLiveMs, body));
    ASSERT_TRUE(read_link_->Write(pushed.bytes()));
  }
  // Served in order on the read link: when this one arrives, the pushes were all routed.
  ASSERT_TRUE(read_link_->Write(FromBroker(true, 9, "After")));
  TransportMessage after;
  ASSERT_TRUE(Receive(after));
  EXPECT_EQ(after.GetMessageId(), 9u);
  EXPECT_EQ(held.size(), 3u);
  EXPECT_LE(held.queued_bytes(), kMaxServiceQueueBytes);
  std::vector<uint8_t> sent_back;
  EXPECT_FALSE(write_link_->ReadEnvelope(sent_back, 200));
}

TEST_F(TransportLinksTest, TheReplyVersionDecidesKeepAlives) {
  struct Case {
    const char* name;
    uint8_t version;
    uint8_t result;  // a flag at version 3 and lower
    uint16_t interval_ms;
    uint8_t count;
    bool keep_alive;
    std::vector<uint8_t> body;
  };
  MessageContainer container;
  container.AddInt("Version", 1);
  container.AddInt("Type", 1);
  std::vector<uint8_t> container_body;
  container.Serialize(container_body);
  const Case cases[] = {
      {"version 4: container", 4, 0, 1500, 2, true, container_body},
      {"version 3: container", 3, 1, 1500, 2, true, container_body},
      {"version 2: one 0 byte", 2, 1, 1500, 2, true, {0}},
      {"version 1: nothing", 1, 1, 1500, 2, false, {}},
      {"interval 0: nothing", 4, 0, 0, 2, false, {}},
      {"count 0: nothing", 4, 0, 1500, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    // Interval 1500 ms, dead after 3000 ms: a keep-alive at the second pass. A 0 interval or
    // count means no keep-alive and no dead check at all.
    broker.Script({}, HelloAnswer{c.version, c.result, c.interval_ms, c.count});
    StartClient();
    UseBroker(broker);
    BringUp(broker);
    Tick(1000);
    Tick(1000);
    const TransportEnvelope keep_alive =
        NextOnWriteLink(*write_link_, c.keep_alive ? kArriveMs : 300);
    if (c.keep_alive) {
      ASSERT_TRUE(keep_alive.IsValid());
      EXPECT_EQ(keep_alive.GetMessageId(), kControlMessageId);
      EXPECT_EQ(keep_alive.GetKind(), kEnvelopeKindRequest);
      EXPECT_EQ(keep_alive.GetTimeToLive(), kKeepAliveTimeToLiveMs);
      EXPECT_EQ(keep_alive.GetSourceEndpoint(), kClientName);
      EXPECT_EQ(keep_alive.GetSourceService(), "");
      EXPECT_EQ(keep_alive.GetTag(), "");
      EXPECT_EQ(keep_alive.GetDestinationEndpoint(), kBrokerName);
      EXPECT_EQ(keep_alive.GetDestinationService(), "");
      const auto body = keep_alive.GetBody();
      EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.end()), c.body);
    } else {
      EXPECT_FALSE(keep_alive.IsValid());
      // No dead check either: long silence reopens nothing.
      for (int i = 0; i < 10; ++i) Tick(1000);
      EXPECT_EQ(broker.HelloCount(), 2u);
      EXPECT_EQ(read_link_->AwaitByteOrClose(0), 0);
    }
    StopClient();
  }
}

size_t WriteLinkHellos(const ScriptedBroker& broker) {
  size_t count = 0;
  for (const auto& seen : broker.Hellos()) count += seen.hello.direction == 0 ? 1 : 0;
  return count;
}

TEST_F(TransportLinksTest, ADeadTimeShorterThanAPassStillGetsKeepAlives) {
  ScriptedBroker& broker = NewBroker();
  broker.Script({}, HelloAnswer{4, 0, 200, 3});
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    Tick(1000);
    const TransportEnvelope keep_alive = NextOnWriteLink(*write_link_);
    ASSERT_TRUE(keep_alive.IsValid());
    EXPECT_EQ(keep_alive.GetMessageId(), kControlMessageId);
  }
  // An idle write link is not a dead one: it was never reopened.
  EXPECT_EQ(WriteLinkHellos(broker), 1u);
}

TEST_F(TransportLinksTest, AWriteThatDoesNotGoOutReopensTheLinkAndIsWrittenAgain) {
  ScriptedBroker& broker = NewBroker();
  broker.Script({}, HelloAnswer{4, 0, 1500, 2});
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  // More than the socket buffers hold, and the broker does not read.
  const std::vector<uint8_t> body(kMaxEnvelopeBodyBytes, 0x42);
  TransportMessage big(kService, "", kBrokerName, kService, kLongTimeToLiveMs, body);
  const uint32_t id = big.Send();
  ASSERT_NE(id, 0u);
  for (int pass = 0; pass < 3; ++pass) Tick(1000);
  EXPECT_EQ(WriteLinkHellos(broker), 1u);
  Tick(1000);  // 4000 ms with a write pending: past 1500 x 2
  auto reopened = broker.TakeLink(0, kArriveMs);
  ASSERT_NE(reopened, nullptr);
  const TransportEnvelope again = NextOnWriteLink(*reopened);
  EXPECT_EQ(again.GetMessageId(), id);
  EXPECT_EQ(again.GetBody().size(), body.size());
}

TEST_F(TransportLinksTest, ASilentBrokerGetsTheReadLinkReopened) {
  ScriptedBroker& broker = NewBroker();
  broker.Script({}, HelloAnswer{4, 0, 1500, 2});
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  Tick(1000);
  Tick(1000);
  Tick(1000);
  EXPECT_EQ(broker.HelloCount(), 2u);
  Tick(1000);  // 4000 ms without a byte on the read link: past 1500 x 2
  auto reopened = broker.TakeLink(1, kArriveMs);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(read_link_->AwaitByteOrClose(kArriveMs), -1);
  // The write link carried keep-alives all along and stays.
  EXPECT_EQ(broker.HelloCount(), 3u);
  const uint32_t id = Send(kBrokerName);
  for (;;) {
    const TransportEnvelope next = NextOnWriteLink(*write_link_);
    ASSERT_TRUE(next.IsValid());
    if (next.GetMessageId() != kControlMessageId) {
      EXPECT_EQ(next.GetMessageId(), id);
      break;
    }
  }
}

TEST_F(TransportLinksTest, BytesOnTheWriteLinkReopenItAndTheQueueStays) {
  ScriptedBroker& broker = NewBroker();
  StartClient();
  UseBroker(broker);
  BringUp(broker);
  broker.Hold();
  const uint8_t stray = 0x55;
  ASSERT_TRUE(write_link_->Write(std::span(&stray, 1)));
  ASSERT_TRUE(broker.WaitHellos(3, kArriveMs));
  EXPECT_EQ(broker.Hellos().back().hello.direction, 0);
  EXPECT_EQ(write_link_->AwaitByteOrClose(kArriveMs), -1);
  // Queued while the new write link is not yet up.
  std::vector<uint32_t> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(Send(kBrokerName));
  broker.Release();
  auto reopened = broker.TakeLink(0, kArriveMs);
  ASSERT_NE(reopened, nullptr);
  for (const uint32_t id : sent) EXPECT_EQ(NextOnWriteLink(*reopened).GetMessageId(), id);
}

TEST_F(TransportLinksTest, ABrokenEnvelopeReopensTheReadLink) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> damaged = FromBroker(true, 77);
  damaged[1] ^= 0x01;  // header checksum
  std::vector<uint8_t> header_21 = FromBroker(true, 78);
  header_21[2] = 21;
  header_21[3] = 0;
  std::vector<uint8_t> zero_id = FromBroker(true, 79);
  zero_id[8] = 0;
  const Case cases[] = {
      {"damaged header checksum", damaged},
      {"fixed part with H = 21", header_21},
      {"message id 0", zero_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    StartClient();
    UseBroker(broker);
    BringUp(broker);
    ASSERT_TRUE(read_link_->Write(c.bytes));
    auto reopened = broker.TakeLink(1, kArriveMs);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(read_link_->AwaitByteOrClose(kArriveMs), -1);
    // Nothing was delivered, the write link stayed, and the new read link works.
    ASSERT_TRUE(reopened->Write(FromBroker(true, 80)));
    TransportMessage next;
    ASSERT_TRUE(Receive(next));
    EXPECT_EQ(next.GetMessageId(), 80u);
    const uint32_t id = Send(kBrokerName);
    EXPECT_EQ(NextOnWriteLink(*write_link_).GetMessageId(), id);
    EXPECT_EQ(broker.HelloCount(), 3u);
    StopClient();
  }
}

// The history of a broker's links, step by step: a loss is told once the last link stayed down
// longer than the links' dead time, counted from the first link that went; a link made after
// all had gone is a return however short the gap.
TEST(BrokerLinkWatchTest, LossAfterTheDeadTimeAndReturnAfterAnyGap) {
  constexpr uint32_t kDeadMs = 10000;
  BrokerLinkWatch watch;
  // Not watched before a link of its was up.
  EXPECT_FALSE(watch.Links(kBrokerName, 0, 0, 0));
  EXPECT_EQ(watch.size(), 0u);

  struct Step {
    const char* name;
    int links_up;  // -1: a pass of the dead-link check only
    uint32_t now_ms;
    std::optional<BrokerLinkEvent> told;
    uint32_t down_ms;
  };
  const Step steps[] = {
      {"both up", 2, 0, std::nullopt, 0},
      {"both up, a pass", -1, 50000, std::nullopt, 0},
      {"one went", 1, 60000, std::nullopt, 0},
      {"both went", 0, 60500, std::nullopt, 0},
      {"down for the dead time", -1, 60500 + kDeadMs, std::nullopt, 0},
      {"down longer", -1, 60501 + kDeadMs, kBrokerLinksLost, 501 + kDeadMs},
      {"told once", -1, 70000 + kDeadMs, std::nullopt, 0},
      {"one back", 1, 80000, kBrokerLinksBack, 20000},
      {"both back", 2, 80010, std::nullopt, 0},
      {"both went at once", 0, 90000, std::nullopt, 0},
      {"back within a blink", 1, 90030, kBrokerLinksBack, 30},
      {"no loss after a return", -1, 90030 + 2 * kDeadMs, std::nullopt, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<BrokerLinkWatch::Report> report;
    if (step.links_up >= 0) {
      report = watch.Links(kBrokerName, step.links_up, kDeadMs, step.now_ms);
      EXPECT_TRUE(watch.Pass(step.now_ms).empty());
    } else {
      const std::vector<BrokerLinkWatch::Report> reports = watch.Pass(step.now_ms);
      ASSERT_LE(reports.size(), 1u);
      if (!reports.empty()) report = reports.front();
    }
    ASSERT_EQ(report.has_value(), step.told.has_value());
    if (!report) continue;
    EXPECT_EQ(report->event, *step.told);
    EXPECT_EQ(report->broker, kBrokerName);
    EXPECT_EQ(report->down_ms, step.down_ms);
  }

  // Links whose handshake gave no dead time are never taken for lost; a name that is a broker
  // no more is forgotten.
  watch.Links("OTHER:1", 1, 0, 0);
  watch.Links("OTHER:1", 0, 0, 1);
  EXPECT_TRUE(watch.Pass(1 + 10 * kDeadMs).empty());
  EXPECT_EQ(watch.size(), 2u);
  watch.Retain([](std::string_view name) { return name == kBrokerName; });
  EXPECT_EQ(watch.size(), 1u);
}

}  // namespace
}  // namespace morvelta
