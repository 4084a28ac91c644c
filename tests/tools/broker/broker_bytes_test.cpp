// The broker's own bytes against the reference vectors: its hello replies, its keep-alives of
// both forms, its "PING" reply, a returned envelope and its log request. The engine is
// checked against the same vectors, so the two cannot share one mistake.

#include <gtest/gtest.h>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerHex;

class BrokerBytesTest : public BrokerTest {
 protected:
  // The client's keep-alive to the broker: the vector for the container form, one 0 byte
  // otherwise.
  static std::vector<uint8_t> ClientKeepAlive(const std::string& form) {
    if (form == "container") return VectorBytes("transport", "keepalive_v3");
    morvelta::EnvelopeAddress address;
    address.source_endpoint = kClientName;
    address.destination_endpoint = kBrokerName;
    morvelta::TransportEnvelope envelope;
    const uint8_t zero = 0;
    EXPECT_TRUE(envelope.Build(true, morvelta::kControlMessageId, address,
                               morvelta::kKeepAliveTimeToLiveMs, std::span(&zero, 1)));
    return envelope.TakeBuffer();
  }
};

TEST_F(BrokerBytesTest, HelloRepliesEqualTheVectors) {
  struct Case {
    const char* name;
    const char* answer;
    uint8_t direction;
    const char* folder;
    const char* vector;
  };
  const Case cases[] = {
      {"default, to a read-link hello", "0,4,2500,4", 1, "net", "transport_reply_dir0"},
      {"default, to a write-link hello", "0,4,2500,4", 0, "net", "transport_reply_dir1"},
      {"try again", "4,4,2500,4", 1, "net", "transport_reply_retry"},
      {"version 2, 200 ms x 3", "1,2,200,3", 1, "transport", "reply_v2_200x3"},
      {"version 3 with its success flag", "1,3,2500,4", 1, "transport", "reply_v3_flag1"},
      {"version 1 without keep-alives", "1,1,0,0", 0, "transport", "reply_v1_role1"},
  };
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(broker_->SetAnswers({c.answer}));
    std::vector<uint8_t> reply;
    LoopbackClient link = OpenLink(kClientName, c.direction, &reply);
    const std::vector<uint8_t> expected = VectorBytes(c.folder, c.vector);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(BrokerHex(reply), BrokerHex(expected));
  }

  const kx::testing::BrokerSeen seen = broker_->Report();
  ASSERT_EQ(seen.hellos.size(), std::size(cases));
  for (size_t i = 0; i < seen.hellos.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const kx::testing::BrokerHelloSeen& hello = seen.hellos[i];
    EXPECT_EQ(hello.name, kClientName);
    EXPECT_EQ(hello.direction, cases[i].direction);
    EXPECT_EQ(hello.target, kBrokerName);
    EXPECT_EQ(hello.identity, kIdentity);
    EXPECT_TRUE(hello.key);
    EXPECT_EQ(hello.version, morvelta::kTransportHandshakeVersion);
    EXPECT_FALSE(hello.through_connect);
  }
}

TEST_F(BrokerBytesTest, ReportNeverShowsTheKeyPartOfTheCredential) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient link;
  ASSERT_TRUE(link.Connect(broker_->port()));
  ASSERT_TRUE(link.Send(Hello(1, kClientName, kBrokerName, std::string(kIdentity) + "SeCrEtKeY")));
  ASSERT_TRUE(link.Read(kReplyBytes, kWaitMs));
  for (const std::string& line : broker_->Command("report")) {
    EXPECT_EQ(line.find("SeCrEtKeY"), std::string::npos) << line;
  }
  // A hello without a credential, and one whose credential is of another form.
  for (const char* credential : {"", "not an identity"}) {
    LoopbackClient other;
    ASSERT_TRUE(other.Connect(broker_->port()));
    ASSERT_TRUE(other.Send(Hello(1, "other:1", kBrokerName, credential)));
    ASSERT_TRUE(other.Read(kReplyBytes, kWaitMs));
  }
  const kx::testing::BrokerSeen seen = broker_->Report();
  ASSERT_EQ(seen.hellos.size(), 3u);
  EXPECT_EQ(seen.hellos[0].identity, kIdentity);
  EXPECT_TRUE(seen.hellos[0].key);
  EXPECT_EQ(seen.hellos[1].identity, "");
  EXPECT_FALSE(seen.hellos[1].key);
  EXPECT_EQ(seen.hellos[2].identity, "?");
}

TEST_F(BrokerBytesTest, KeepAlivesOfBothFormsEqualTheVectors) {
  struct Case {
    const char* name;
    const char* answer;
    const char* vector;
    const char* form;
  };
  const Case cases[] = {
      {"version 3: a container", "1,3,200,3", "broker_keepalive_v3", "container"},
      {"version 2: one 0 byte", "1,2,200,3", "broker_keepalive_v2", "byte"},
  };
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(broker_->SetAnswers({c.answer}));
    Links links = OpenBoth(kClientName);
    const auto keepalive = links.read.ReadEnvelope(kWaitMs);
    ASSERT_TRUE(keepalive.has_value());
    const std::vector<uint8_t> expected = VectorBytes("transport", c.vector);
    EXPECT_EQ(BrokerHex(WithoutTimeToLive(*keepalive)), BrokerHex(WithoutTimeToLive(expected)));
    EXPECT_EQ(morvelta::EnvelopeTimeToLive(*keepalive), morvelta::kKeepAliveTimeToLiveMs);
    // The client's keep-alive in the same form; the broker counts it by form.
    ASSERT_TRUE(links.write.Send(ClientKeepAlive(c.form)));
    ASSERT_TRUE(broker_->WaitKeepAlives(kClientName, 1, kWaitMs));
    EXPECT_EQ(broker_->Report().KeepAlivesIn(kClientName, c.form), 1u);
    ASSERT_TRUE(broker_->Reset());
    // Nothing ever comes back on the client's write link.
    EXPECT_TRUE(links.write.Quiet(0));
    links.write.Close();
    links.read.Close();
    ASSERT_TRUE(broker_->WaitGone(kClientName, kWaitMs));
  }
}

TEST_F(BrokerBytesTest, NoKeepAlivesForVersion1OrWhenSwitchedOff) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_TRUE(broker_->SetAnswers({"1,1,100,3"}));
  {
    Links links = OpenBoth(kClientName);
    EXPECT_TRUE(links.read.Quiet(400));
  }
  ASSERT_TRUE(broker_->WaitGone(kClientName, kWaitMs));
  ASSERT_TRUE(broker_->SetAnswers({"0,4,100,3"}));
  ASSERT_TRUE(broker_->SetKeepAlives(false));
  Links links = OpenBoth(kClientName);
  EXPECT_TRUE(links.read.Quiet(400));
  ASSERT_TRUE(broker_->SetKeepAlives(true));
  EXPECT_TRUE(links.read.ReadEnvelope(kWaitMs).has_value());
}

TEST_F(BrokerBytesTest, PingReplyReturnedEnvelopeAndLogRequestEqualTheVectors) {
  kx::testing::TestBrokerOptions options;
  options.keepalives = false;
  ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  Links links = OpenBoth(kClientName);
  // "LOGIN" sends its requests straight back, as a service the broker does not have would.
  ASSERT_TRUE(broker_->Do("bounce LOGIN on"));

  struct Case {
    const char* name;
    const char* sent;      // by the client on its write link, if any
    const char* expected;  // on its read link
    uint32_t ttl_ms;
  };
  const Case cases[] = {
      {"a Ping request is answered", "ping_request", "ping_reply", 20000},
      // The request comes back as returned.
      {"a request bounced back", "login_check_status", "login_check_status_returned", 20000},
      {"the broker asks for the log", nullptr, "log_request", 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sent != nullptr) {
      ASSERT_TRUE(links.write.Send(VectorBytes("transport", c.sent)));
    } else {
      ASSERT_TRUE(broker_->LogRequest(kClientName));
    }
    const auto got = links.read.ReadEnvelope(kWaitMs);
    ASSERT_TRUE(got.has_value());
    const std::vector<uint8_t> expected = VectorBytes("transport", c.expected);
    EXPECT_EQ(BrokerHex(WithoutTimeToLive(*got)), BrokerHex(WithoutTimeToLive(expected)));
    // Aged by the moment it waited in the broker, no more.
    EXPECT_LE(morvelta::EnvelopeTimeToLive(*got), c.ttl_ms);
    EXPECT_GT(morvelta::EnvelopeTimeToLive(*got), c.ttl_ms - 2000);
  }
  const kx::testing::BrokerSeen seen = broker_->Report();
  EXPECT_EQ(seen.Service("PING"), 1u);
  EXPECT_EQ(seen.Service("LOGIN"), 1u);
  EXPECT_EQ(seen.Counter("returned"), 1u);
}

}  // namespace
}  // namespace kxbroker::test
