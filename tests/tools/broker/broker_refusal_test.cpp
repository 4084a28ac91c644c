// What the broker refuses: handshakes that fail their checks or name no protocol it speaks,
// CONNECT headers for another port, and hostile envelopes on a client's write link. Each is
// closed without a word; the broker goes on serving.

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerHex;

class BrokerRefusalTest : public BrokerTest {};

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(BrokerRefusalTest, ClosesConnectionsWhoseHandshakeFailsOrIsUnknown) {
  std::vector<uint8_t> bad_header = Hello(1, kClientName);
  bad_header[3] ^= 0x01;  // a name byte: the header checksum no longer matches
  std::vector<uint8_t> bad_body = Hello(1, kClientName);
  bad_body[morvelta::kHandshakeHeaderBytes] ^= 0x01;  // the first body byte is sampled
  std::vector<uint8_t> unknown;
  ASSERT_TRUE(morvelta::BuildHandshake("_KX_NOSUCH_", 1, Bytes("x"), unknown));
  std::vector<uint8_t> not_a_hello;
  ASSERT_TRUE(morvelta::BuildHandshake(morvelta::kTransportHandshakeName,
                                       morvelta::kTransportHandshakeVersion, Bytes("\x01\x02"),
                                       not_a_hello));
  std::vector<uint8_t> stream_version_0;
  ASSERT_TRUE(morvelta::BuildHandshake(morvelta::kStreamsHandshakeName, 0,
                                       morvelta::HandshakeBody(VectorBytes("net", "stream_hello")),
                                       stream_version_0));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* counter;
  };
  const Case cases[] = {
      {"header checksum", bad_header, "bad-handshakes"},
      {"body checksum", bad_body, "bad-handshakes"},
      {"an unknown name", unknown, "unknown-handshakes"},
      {"ping, which the broker does not answer", VectorBytes("net", "ping_hello_abcd7"),
       "unknown-handshakes"},
      {"a transport handshake that is no hello", not_a_hello, "bad-hellos"},
      {"a stream hello of kind 2", VectorBytes("net", "stream_hello_refused_kind_2"), "bad-hellos"},
      {"a stream hello in a version-0 handshake", stream_version_0, "bad-hellos"},
      {"no handshake at all", Bytes("GET / HTTP/1.0\r\nHost: x\r\n\r\n"), "bad-handshakes"},
  };
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient connection;
    ASSERT_TRUE(connection.Connect(broker_->port()));
    ASSERT_TRUE(connection.Send(c.bytes));
    EXPECT_TRUE(connection.ClosedWithoutData(kWaitMs));
    EXPECT_TRUE(broker_->WaitCounter(c.counter, 1, kWaitMs));
    ASSERT_TRUE(broker_->Reset());
  }
  EXPECT_EQ(broker_->Report().hellos.size(), 0u);
  EXPECT_EQ(broker_->Report().stream_hellos.size(), 0u);
  // Still serving.
  std::vector<uint8_t> reply;
  OpenLink(kClientName, 1, &reply);
  EXPECT_EQ(BrokerHex(reply), BrokerHex(VectorBytes("net", "transport_reply_dir0")));
}

TEST_F(BrokerRefusalTest, AnswersAConnectToItselfAndOnlyToItself) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  const std::string port = std::to_string(broker_->port());
  const std::string answer = "HTTP/1.0 200 Connection established\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"plain", "CONNECT 127.0.0.1:" + port + " HTTP/1.0\r\n\r\n"},
      {"with header lines", "CONNECT localhost:" + port +
                                " HTTP/1.1\r\nProxy-authorization: Basic a2s6cHc=\r\n"
                                "User-Agent: test\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient connection;
    ASSERT_TRUE(connection.Connect(broker_->port()));
    // The hello follows at once, before the answer has been read.
    std::vector<uint8_t> bytes = Bytes(c.request);
    const std::vector<uint8_t> hello = Hello(1, kClientName);
    bytes.insert(bytes.end(), hello.begin(), hello.end());
    ASSERT_TRUE(connection.Send(bytes));
    const auto got = connection.Read(answer.size() + kReplyBytes, kWaitMs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->begin() + static_cast<long>(answer.size())), answer);
    EXPECT_EQ(BrokerHex(std::vector<uint8_t>(got->begin() + static_cast<long>(answer.size()),
                                             got->end())),
              BrokerHex(VectorBytes("net", "transport_reply_dir0")));
  }
  kx::testing::BrokerSeen seen = broker_->Report();
  EXPECT_EQ(seen.Counter("connects"), 2u);
  ASSERT_EQ(seen.hellos.size(), 2u);
  EXPECT_TRUE(seen.hellos[0].through_connect);

  const std::string refused[] = {
      "CONNECT 127.0.0.1:1 HTTP/1.0\r\n\r\n",
      "CONNECT 127.0.0.1:" + port + " SPDY/3\r\n\r\n",
      "CONNECT " + std::string(9000, 'a') + "\r\n\r\n",
  };
  for (const std::string& request : refused) {
    SCOPED_TRACE(request.substr(0, 40));
    LoopbackClient connection;
    ASSERT_TRUE(connection.Connect(broker_->port()));
    connection.Send(Bytes(request));
    EXPECT_TRUE(connection.ClosedWithoutData(kWaitMs));
  }
  EXPECT_TRUE(broker_->WaitCounter("bad-connects", std::size(refused), kWaitMs));
}

TEST_F(BrokerRefusalTest, ClosesAWriteLinkThatCarriesAHostileEnvelope) {
  struct Case {
    const char* name;
    const char* vector;
    size_t bytes;  // of the vector sent; 0 for all
  };
  const Case cases[] = {
      {"header length 21 in the fixed part", "refused_header_len_21", 16},
      {"bit 7 clear", "refused_bit7_clear", 16},
      {"header length beyond what five strings give", "refused_header_len_1302", 16},
      {"a header checksum that does not match", "refused_header_checksum", 0},
      {"message id 0", "refused_id_0", 0},
      {"the fifth string's 0 byte at H", "refused_fifth_nul_at_h", 0},
  };
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Links links = OpenBoth(kClientName);
    std::vector<uint8_t> bytes = VectorBytes("transport", c.vector);
    ASSERT_FALSE(bytes.empty());
    if (c.bytes != 0) bytes.resize(c.bytes);
    ASSERT_TRUE(links.write.Send(bytes));
    EXPECT_TRUE(links.write.ClosedWithoutData(kWaitMs));
    EXPECT_TRUE(broker_->WaitCounter("bad-envelopes", 1, kWaitMs));
    ASSERT_TRUE(broker_->Reset());
    links.read.Close();
    ASSERT_TRUE(broker_->WaitGone(kClientName, kWaitMs));
  }
}

}  // namespace
}  // namespace kxbroker::test
