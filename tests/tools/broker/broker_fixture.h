#pragma once

// A broker per test, started through the launcher as the engine's tests start it, and
// scripted clients that speak to it byte by byte. Every test ends by stopping the broker and
// checking that it exited cleanly (a sanitizer report in the broker fails the test).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_constants.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/test_broker.h"
#include "tests/tools/broker/loopback_client.h"
#include "tests/tools/broker/vector_file.h"

namespace kxbroker::test {

// The names and credential the vectors use.
inline constexpr char kBrokerName[] = "ABCD:1";
inline constexpr char kClientName[] = "(**):123456789";
inline constexpr char kIdentity[] = "0123456789ABCDEF0123456789ABCDEF";
inline constexpr char kCredential[] = "0123456789ABCDEF0123456789ABCDEFkey";
inline constexpr int kWaitMs = 5000;
// A hello reply without its optional text.
inline constexpr size_t kReplyBytes = morvelta::kHandshakeHeaderBytes + 5;

inline std::vector<uint8_t> Hello(uint8_t direction, const std::string& own,
                                  const std::string& target = kBrokerName,
                                  const std::string& credential = kCredential) {
  morvelta::TransportHello hello{direction, own, credential, target};
  std::vector<uint8_t> body;
  std::vector<uint8_t> bytes;
  morvelta::BuildTransportHelloBody(hello, body);
  morvelta::BuildHandshake(morvelta::kTransportHandshakeName, morvelta::kTransportHandshakeVersion,
                           body, bytes);
  return bytes;
}

// The envelope with its time-to-live (which the broker ages while it queues) set to 0.
inline std::vector<uint8_t> WithoutTimeToLive(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < 4 && morvelta::kEnvelopeTimeToLiveOffset + i < bytes.size(); ++i) {
    bytes[morvelta::kEnvelopeTimeToLiveOffset + i] = 0;
  }
  return bytes;
}

// One envelope a client read: its body and the body's keys in order.
struct Got {
  morvelta::TransportEnvelope envelope;
  morvelta::MessageContainer body;
  std::vector<std::string> keys;

  std::string Text(const char* key) const {
    const char* text = body.GetString(key);
    return text != nullptr ? text : "<none>";
  }
  int32_t Int(const char* key) const {
    int32_t value = -999;
    body.GetInt(key, value);
    return value;
  }
  std::vector<uint8_t> Bytes(const char* key) const {
    uint32_t length = 0;
    const uint8_t* data = body.GetBinary(key, length);
    return data != nullptr ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{};
  }
};

class BrokerTest : public ::testing::Test {
 protected:
  struct Links {
    LoopbackClient write;  // the client's write link: it sends here
    LoopbackClient read;   // the client's read link: the broker sends here
  };

  // The next envelope on the client's read link (a failure when none comes in time).
  static std::unique_ptr<Got> ReadOne(Links& links) {
    auto got = std::make_unique<Got>();
    auto bytes = links.read.ReadEnvelope(kWaitMs);
    if (!bytes) {
      ADD_FAILURE() << "nothing arrived";
      return got;
    }
    EXPECT_TRUE(got->envelope.Attach(*bytes));
    EXPECT_TRUE(got->body.Deserialize(got->envelope.GetBody()));
    for (got->body.Rewind(); got->body.Next();) got->keys.emplace_back(got->body.CurrentName());
    return got;
  }

  void StartBroker(kx::testing::TestBrokerOptions options = {}) {
    options.name = kBrokerName;
    std::string error;
    broker_ = kx::testing::TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
  }

  void TearDown() override {
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
  }

  // A link opened by `own`; the reply is read (kReplyBytes) into *reply when given.
  LoopbackClient OpenLink(const std::string& own, uint8_t direction,
                          std::vector<uint8_t>* reply = nullptr) {
    LoopbackClient link;
    EXPECT_TRUE(link.Connect(broker_->port()));
    EXPECT_TRUE(link.Send(Hello(direction, own)));
    const auto answer = link.Read(kReplyBytes, kWaitMs);
    EXPECT_TRUE(answer.has_value()) << "no hello reply";
    if (reply != nullptr && answer) *reply = *answer;
    return link;
  }

  // Both links of `own`, once the broker has installed them.
  Links OpenBoth(const std::string& own) {
    Links links;
    links.write = OpenLink(own, morvelta::kLinkSenderWrites);
    links.read = OpenLink(own, morvelta::kLinkSenderReads);
    EXPECT_TRUE(broker_->WaitLinks(own, kWaitMs));
    return links;
  }

  std::unique_ptr<kx::testing::TestBroker> broker_;
};

}  // namespace kxbroker::test
