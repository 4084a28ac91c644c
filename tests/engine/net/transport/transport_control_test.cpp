// The transport's own control messages from a broker: keep-alives are taken and ignored, a
// log request is answered with the log file over a link of version 3 and above, to one
// requester at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::BrokerLink;
using testing::DirectEntry;
using testing::HelloAnswer;
using testing::kArriveMs;
using testing::kBrokerName;
using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::MethodBody;
using testing::ScriptedBroker;
using testing::TransportTest;

constexpr char kSecondBroker[] = "EFGH:2";

std::vector<uint8_t> ControlRequest(std::string_view from, int32_t type, uint32_t id) {
  MessageContainer body;
  body.AddInt("Version", 1);
  body.AddInt("Type", type);
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, {from, "", "", kClientName, ""}, 20000, bytes));
  return envelope.TakeBuffer();
}

std::vector<uint8_t> Pushed(std::string_view from, uint32_t id) {
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, {from, kService, "", kClientName, kService},
                             kLongTimeToLiveMs, MethodBody("Pushed")));
  return envelope.TakeBuffer();
}

// One broker's two links, seen from its side.
struct Links {
  std::unique_ptr<BrokerLink> write;  // the client writes
  std::unique_ptr<BrokerLink> read;   // the client reads
};

class TransportControlTest : public TransportTest {
 protected:
  void AppendToLog(const std::string& text) {
    TransportLog* log = NetTransportLog();
    ASSERT_NE(log, nullptr);
    std::ofstream(log->path(), std::ios::binary | std::ios::app) << text;
  }

  Links BringUp(ScriptedBroker& broker, const char* name) {
    Links links;
    const uint32_t id = Send(name);
    links.write = broker.TakeLink(0, kArriveMs);
    links.read = broker.TakeLink(1, kArriveMs);
    EXPECT_NE(links.write, nullptr);
    EXPECT_NE(links.read, nullptr);
    if (!links.write || !links.read) return links;
    EXPECT_EQ(Next(links).GetMessageId(), id);
    // An envelope over the read link proves it installed.
    EXPECT_TRUE(links.read->Write(Pushed(name, 4000 + id)));
    TransportMessage pushed;
    EXPECT_TRUE(Receive(pushed));
    return links;
  }

  static TransportEnvelope Next(Links& links) {
    std::vector<uint8_t> bytes;
    TransportEnvelope envelope;
    if (links.write->ReadEnvelope(bytes, kArriveMs)) {
      EXPECT_TRUE(envelope.Attach(bytes));
    }
    return envelope;
  }

  // Asks for the log over the read link, then shows whether an answer went out: a pushed
  // envelope after the request proves it was served, and the next envelope out is either the
  // answer or a request sent after it.
  TransportEnvelope AskForLog(Links& links, const char* broker, uint32_t id) {
    EXPECT_TRUE(links.read->Write(ControlRequest(broker, 2, id)));
    EXPECT_TRUE(links.read->Write(Pushed(broker, id + 1)));
    TransportMessage pushed;
    EXPECT_TRUE(Receive(pushed));
    EXPECT_EQ(pushed.GetMessageId(), id + 1);
    const uint32_t probe = Send(broker);
    TransportEnvelope next = Next(links);
    if (next.GetMessageId() == probe) return TransportEnvelope();
    EXPECT_EQ(Next(links).GetMessageId(), probe);
    return next;
  }

  static void ExpectLogAnswer(const TransportEnvelope& answer, const char* broker,
                              const std::string& content) {
    ASSERT_TRUE(answer.IsValid());
    EXPECT_EQ(answer.GetMessageId(), kControlMessageId);
    EXPECT_EQ(answer.GetKind(), kEnvelopeKindRequest);
    EXPECT_EQ(answer.GetTimeToLive(), kLogAnswerTimeToLiveMs);
    EXPECT_EQ(answer.GetSourceEndpoint(), kClientName);
    EXPECT_EQ(answer.GetSourceService(), "");
    EXPECT_EQ(answer.GetDestinationEndpoint(), broker);
    EXPECT_EQ(answer.GetDestinationService(), "");
    MessageContainer body;
    ASSERT_TRUE(body.Deserialize(answer.GetBody()));
    uint32_t length = 0;
    const uint8_t* log = body.GetBinary("tlog", length);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(log), length), content);
    int32_t version = 0;
    int32_t type = 0;
    EXPECT_TRUE(body.GetInt("Version", version));
    EXPECT_TRUE(body.GetInt("Type", type));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(type, 2);
  }
};

TEST_F(TransportControlTest, ALogRequestIsAnsweredOverVersionThreeAndAbove) {
  struct Case {
    const char* name;
    uint8_t version;
    uint8_t result;
    bool answered;
  };
  const Case cases[] = {
      {"version 2", 2, 1, false},
      {"version 3", 3, 1, true},
      {"version 4", 4, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    broker.Script({}, HelloAnswer{c.version, c.result, 2500, 4});
    StartClient();
    UseBroker(broker);
    Links links = BringUp(broker, kBrokerName);
    ASSERT_NE(links.read, nullptr);
    // A keep-alive from the broker is taken and leaves no trace.
    ASSERT_TRUE(links.read->Write(ControlRequest(kBrokerName, 1, kControlMessageId)));
    AppendToLog("line one\n");
    const TransportEnvelope answer = AskForLog(links, kBrokerName, 100);
    if (c.answered) {
      ExpectLogAnswer(answer, kBrokerName, "line one\n");
      // The file was emptied: an empty log gives no answer.
      EXPECT_FALSE(AskForLog(links, kBrokerName, 200).IsValid());
    } else {
      EXPECT_FALSE(answer.IsValid());
    }
    // The next case starts with an empty log.
    const std::string path = NetTransportLog()->path();
    StopClient();
    std::remove(path.c_str());
  }
}

TEST_F(TransportControlTest, OnlyBrokersAndOneRequesterAtATimeGetTheLog) {
  ScriptedBroker& first = NewBroker();
  ScriptedBroker& second = NewBroker();
  StartClient();
  // Two brokers by name; no default route, so each gets a peer of its own.
  AddEntry(kBrokerName, DirectEntry(first.port()));
  AddEntry(kSecondBroker, DirectEntry(second.port()));
  const std::vector<std::string> brokers = {kBrokerName, kSecondBroker};
  ASSERT_TRUE(TransportSetBrokerNames(brokers));
  Links a = BringUp(first, kBrokerName);
  Links b = BringUp(second, kSecondBroker);
  ASSERT_NE(a.read, nullptr);
  ASSERT_NE(b.read, nullptr);

  AppendToLog("first\n");
  ExpectLogAnswer(AskForLog(a, kBrokerName, 100), kBrokerName, "first\n");
  AppendToLog("second\n");
  EXPECT_FALSE(AskForLog(b, kSecondBroker, 200).IsValid());
  // Once the first requester has no peer any more, the next one is served.
  ASSERT_TRUE(TransportDropEndpoint(kBrokerName));
  ExpectLogAnswer(AskForLog(b, kSecondBroker, 300), kSecondBroker, "second\n");

  // No longer a broker: asked for nothing (its envelopes to kService still arrive, as the
  // proof that the request was served).
  const std::vector<std::string> none;
  ASSERT_TRUE(TransportSetBrokerNames(none));
  const std::vector<std::string> services = {kService};
  ASSERT_TRUE(TransportSetPeerServices(services));
  AppendToLog("third\n");
  EXPECT_FALSE(AskForLog(b, kSecondBroker, 400).IsValid());
}

TEST_F(TransportControlTest, MalformedControlBodiesAreIgnored) {
  ScriptedBroker& broker = NewBroker();
  StartClient();
  UseBroker(broker);
  Links links = BringUp(broker, kBrokerName);
  ASSERT_NE(links.read, nullptr);
  AppendToLog("kept\n");
  const auto control = [](std::vector<uint8_t> body) {
    TransportEnvelope envelope;
    EXPECT_TRUE(envelope.Build(true, 5, {kBrokerName, "", "", kClientName, ""}, 20000, body));
    return envelope.TakeBuffer();
  };
  MessageContainer version_zero;
  version_zero.AddInt("Version", 0);
  version_zero.AddInt("Type", 2);
  MessageContainer no_type;
  no_type.AddInt("Version", 1);
  MessageContainer text_type;
  text_type.AddInt("Version", 1);
  text_type.AddString("Type", "2");
  for (const MessageContainer* body : {&version_zero, &no_type, &text_type}) {
    std::vector<uint8_t> bytes;
    body->Serialize(bytes);
    ASSERT_TRUE(links.read->Write(control(bytes)));
  }
  ASSERT_TRUE(links.read->Write(control({0xFF, 0xFF, 0xFF, 0xFF, 0x01})));
  // A reply (request bit clear) asks for nothing either.
  TransportEnvelope reply;
  MessageContainer ask;
  ask.AddInt("Version", 1);
  ask.AddInt("Type", 2);
  std::vector<uint8_t> ask_bytes;
  ask.Serialize(ask_bytes);
  ASSERT_TRUE(reply.Build(false, 6, {kBrokerName, "", "", kClientName, ""}, 20000, ask_bytes));
  ASSERT_TRUE(links.read->Write(reply.bytes()));
  ASSERT_TRUE(links.read->Write(Pushed(kBrokerName, 7)));
  TransportMessage pushed;
  ASSERT_TRUE(Receive(pushed));
  EXPECT_EQ(pushed.GetMessageId(), 7u);
  const uint32_t probe = Send(kBrokerName);
  EXPECT_EQ(Next(links).GetMessageId(), probe);
}

}  // namespace
}  // namespace morvelta
