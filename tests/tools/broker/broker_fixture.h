#pragma once

// A broker per test, started through the launcher as the engine's tests start it, and
// scripted clients that speak to it byte by byte. Every test ends by stopping the broker and
// checking that it exited cleanly (a sanitizer report in the broker fails the test).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_constants.h"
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

class BrokerTest : public ::testing::Test {
 protected:
  struct Links {
    LoopbackClient write;  // the client's write link: it sends here
    LoopbackClient read;   // the client's read link: the broker sends here
  };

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
