// Links that others open to us, and what arrives from the wire: an accepted hello fills a
// missing role and is answered; hellos that claim a broker's name, name another target, come
// from an endpoint or a host the session does not expect or would replace a live link are
// refused; a link taken earlier goes once its endpoint is no longer expected; an endpoint
// that only opened links to us never takes the route for its name; the credential goes to
// brokers only; and this engine delivers only what is addressed to it, from senders that may
// speak for its source, to services open to them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/envelope_payload.h"
#include "engine/net/transport/transport_constants.h"
#include "platform/sys/unique_fd.h"
#include "platform/sys/wait_any.h"
#include "tests/engine/net/handshake/net_vector.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::BrokerLink;
using testing::DirectEntry;
using testing::kArriveMs;
using testing::kBrokerName;
using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::kServiceMessage;
using testing::MethodBody;
using testing::ScriptedBroker;
using testing::TransportTest;

constexpr char kPeer[] = "PEER:7";

// A service bound to this thread as well, but not open to peers.
constexpr char kClosedService[] = "CHAT";

std::vector<uint8_t> Envelope(std::string_view source, std::string_view destination, uint32_t id,
                              bool returned = false, std::string_view service = kService) {
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, {source, kService, "", destination, service},
                             kLongTimeToLiveMs, MethodBody("Wire")));
  std::vector<uint8_t> bytes = envelope.TakeBuffer();
  if (returned) SetEnvelopeReturned(bytes);
  return bytes;
}

std::vector<uint8_t> Hello(uint8_t direction, const std::string& own, const std::string& target,
                           uint8_t version = kTransportHandshakeVersion) {
  TransportHello hello{direction, own, "", target};
  std::vector<uint8_t> body;
  std::vector<uint8_t> handshake;
  EXPECT_TRUE(BuildTransportHelloBody(hello, body));
  EXPECT_TRUE(BuildHandshake(kTransportHandshakeName, version, body, handshake));
  return handshake;
}

class TransportAcceptTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_TRUE(silent_.Listen("127.0.0.1", 0, 0, false));
    StartClient(kClientName, true);
    // The peer is known: it has stored entries (never used here), the session expects it
    // from 127.0.0.1, and it may reach kService.
    AddEntry(kPeer, DirectEntry(static_cast<uint16_t>(std::stoul(silent_.LocalPort()))));
    Expect({{kPeer, {"127.0.0.1"}}});
    const std::vector<std::string> services = {kService};
    ASSERT_TRUE(TransportSetPeerServices(services));
    ASSERT_TRUE(TransportRegisterService(kClosedService, queue_->id(), kServiceMessage));
  }

  static void Expect(const std::vector<ExpectedPeer>& peers) {
    ASSERT_TRUE(TransportSetExpectedPeers(peers));
  }

  // A played endpoint's link from `source` that has sent `hello`; the descriptor, or an
  // invalid one when it could not connect.
  kx::UniqueFd OpenFrom(const char* source, const std::vector<uint8_t>& hello) {
    kx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listen_port_);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(fd.get(), hello.data(), hello.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(hello.size())) {
      return kx::UniqueFd();
    }
    return fd;
  }
  // The first byte of an answer within the time: 1 a byte came, -1 closed, 0 silence.
  static int AwaitAnswer(const kx::UniqueFd& fd, int timeout_ms) {
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return 0;
    uint8_t byte = 0;
    return ::recv(fd.get(), &byte, 1, MSG_PEEK) == 1 ? 1 : -1;
  }
  // Reads what is there (a hello reply) without waiting for more.
  static void Drain(const kx::UniqueFd& fd) {
    uint8_t buffer[256];
    while (::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  static bool WriteFd(const kx::UniqueFd& fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next delivery and whether it came over a link the peer opened.
  bool ReceiveMarked(TransportMessage& out, bool& accepted_link) {
    if (kx::WaitAny({}, queue_, kArriveMs) != 0) return false;
    kx::Message message;
    if (!queue_->Peek(&message, true)) return false;
    accepted_link = CameOverAcceptedLink(message);
    out = TransportMessage(message);
    return out.IsValid();
  }

  // Opens a link to the client and sends `hello`; the socket, or null when it failed.
  std::unique_ptr<TcpSocket> Open(const std::vector<uint8_t>& hello) {
    auto socket = std::make_unique<TcpSocket>();
    uint32_t budget_ms = 5000;
    if (!socket->Connect("127.0.0.1", listen_port_, &budget_ms, false)) return nullptr;
    if (!SendHandshake(*socket, hello, &budget_ms)) return nullptr;
    return socket;
  }
  // The reply to an accepted hello, as bytes.
  static std::vector<uint8_t> Reply(TcpSocket& socket) {
    uint32_t budget_ms = kArriveMs;
    std::vector<uint8_t> reply;
    ReceiveHandshake(socket, &budget_ms, reply);
    return reply;
  }
  static bool Refused(TcpSocket& socket) {
    uint8_t byte = 0;
    uint32_t budget_ms = kArriveMs;
    return socket.ReceiveExact(&byte, 1, &budget_ms) < 0;
  }
  static bool Write(TcpSocket& socket, const std::vector<uint8_t>& bytes) {
    uint32_t budget_ms = 5000;
    const int length = static_cast<int>(bytes.size());
    return socket.SendAll(bytes.data(), length, &budget_ms, false) == length;
  }

  // The peer's write link, accepted as our read link.
  std::unique_ptr<TcpSocket> AcceptedReadLink() {
    auto socket = Open(Hello(0, kPeer, kClientName));
    if (socket == nullptr || Reply(*socket).empty()) return nullptr;
    return socket;
  }

  TcpSocket silent_;
};

TEST_F(TransportAcceptTest, AHelloToWriteBecomesOurReadLinkAndIsAnswered) {
  auto socket = Open(Hello(0, kPeer, kClientName));
  ASSERT_NE(socket, nullptr);
  const std::vector<uint8_t> reply = Reply(*socket);
  EXPECT_EQ(test::ToHex(reply), test::LoadNetVector("transport_reply_dir1").at("hex"));
  ASSERT_TRUE(Write(*socket, Envelope(kPeer, kClientName, 11)));
  TransportMessage delivered;
  ASSERT_TRUE(Receive(delivered));
  EXPECT_EQ(delivered.GetMessageId(), 11u);
  EXPECT_EQ(delivered.GetSourceEndpoint(), kPeer);
}

TEST_F(TransportAcceptTest, RefusedHellosLeaveTheLiveLinksAlone) {
  ScriptedBroker& broker = NewBroker();
  UseBroker(broker);
  const uint32_t first = Send(kBrokerName);
  auto write_link = broker.TakeLink(0, kArriveMs);
  auto read_link = broker.TakeLink(1, kArriveMs);
  ASSERT_NE(write_link, nullptr);
  ASSERT_NE(read_link, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs));
  auto accepted = AcceptedReadLink();
  ASSERT_NE(accepted, nullptr);

  struct Case {
    const char* name;
    std::vector<uint8_t> hello;
  };
  const Case cases[] = {
      {"claims the broker's name", Hello(0, kBrokerName, kClientName)},
      {"claims the broker's name, other role", Hello(1, kBrokerName, kClientName)},
      {"another target", Hello(0, kPeer, "SOMEONE:3")},
      {"an empty target", Hello(0, kPeer, "")},
      {"claims our own name", Hello(0, kClientName, kClientName)},
      {"header version 0", Hello(0, kPeer, kClientName, 0)},
      {"the peer's read link is live already", Hello(0, kPeer, kClientName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = Open(c.hello);
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(Refused(*socket));
  }
  // The broker's links and the accepted one still carry envelopes.
  EXPECT_EQ(broker.HelloCount(), 2u);
  const uint32_t id = Send(kBrokerName);
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs));
  TransportEnvelope seen;
  ASSERT_TRUE(seen.Attach(bytes));
  EXPECT_EQ(seen.GetMessageId(), id);
  EXPECT_NE(id, first);
  ASSERT_TRUE(read_link->Write(Envelope(kBrokerName, kClientName, 21)));
  ASSERT_TRUE(Write(*accepted, Envelope(kPeer, kClientName, 22)));
  TransportMessage delivered;
  ASSERT_TRUE(Receive(delivered));
  const uint32_t one = delivered.GetMessageId();
  ASSERT_TRUE(Receive(delivered));
  EXPECT_EQ(one + delivered.GetMessageId(), 43u);
}

TEST_F(TransportAcceptTest, OnlyBrokersGetTheCredential) {
  ScriptedBroker& broker = NewBroker();
  ScriptedBroker& peer = NewBroker();
  EndpointList(kPeer, ConfigKey::kCurrentUser).RemoveAllConnect();
  AddEntry(kPeer, DirectEntry(peer.port()));
  AddEntry(kBrokerName, DirectEntry(broker.port()));
  // No default route: each destination gets its own peer.
  const std::vector<std::string> brokers = {kBrokerName};
  ASSERT_TRUE(TransportSetBrokerNames(brokers));
  ASSERT_TRUE(TransportSetCredential("00112233445566778899aabbccddeeffKEY"));
  Send(kBrokerName);
  Send(kPeer);
  ASSERT_TRUE(broker.WaitHellos(2, kArriveMs));
  ASSERT_TRUE(peer.WaitHellos(2, kArriveMs));
  for (const auto& seen : broker.Hellos()) {
    EXPECT_EQ(seen.hello.credential, "00112233445566778899aabbccddeeffKEY");
  }
  for (const auto& seen : peer.Hellos()) {
    EXPECT_EQ(seen.hello.credential, "");
    EXPECT_EQ(seen.hello.target_endpoint, kPeer);
  }
}

TEST_F(TransportAcceptTest, OnlyWhatIsAddressedHereFromARightfulSenderIsDelivered) {
  ScriptedBroker& broker = NewBroker();
  UseBroker(broker);
  Send(kBrokerName);
  auto write_link = broker.TakeLink(0, kArriveMs);
  auto read_link = broker.TakeLink(1, kArriveMs);
  ASSERT_NE(write_link, nullptr);
  ASSERT_NE(read_link, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs));
  auto accepted = AcceptedReadLink();
  ASSERT_NE(accepted, nullptr);

  struct Case {
    const char* name;
    bool via_broker;
    std::vector<uint8_t> envelope;
    bool delivered;
  };
  const Case cases[] = {
      {"relayed by the broker from another client", true, Envelope("OTHER:9", kClientName, 31),
       true},
      {"for another endpoint, from the broker", true, Envelope(kBrokerName, "SOMEONE:9", 32),
       false},
      {"our own, returned by the broker", true, Envelope(kClientName, kBrokerName, 33, true), true},
      {"another's, returned by the broker", true, Envelope("OTHER:9", kClientName, 34, true),
       false},
      {"from the peer itself", false, Envelope(kPeer, kClientName, 35), true},
      {"from the peer to a service not open to peers", false,
       Envelope(kPeer, kClientName, 39, false, kClosedService), false},
      {"from the broker to that service", true,
       Envelope("OTHER:9", kClientName, 40, false, kClosedService), true},
      {"a forged source from the peer", false, Envelope("OTHER:1", kClientName, 36), false},
      {"our own, returned by the peer", false, Envelope(kClientName, kPeer, 37, true), false},
      {"for another endpoint, from the peer", false, Envelope(kPeer, "SOMEONE:9", 38), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.via_broker) {
      ASSERT_TRUE(read_link->Write(c.envelope));
    } else {
      ASSERT_TRUE(Write(*accepted, c.envelope));
    }
    // A second envelope on the same link shows the first has been served.
    const uint32_t after = 900 + c.envelope[8];
    const std::vector<uint8_t> probe = c.via_broker ? Envelope(kBrokerName, kClientName, after)
                                                    : Envelope(kPeer, kClientName, after);
    if (c.via_broker) {
      ASSERT_TRUE(read_link->Write(probe));
    } else {
      ASSERT_TRUE(Write(*accepted, probe));
    }
    TransportMessage first;
    ASSERT_TRUE(Receive(first));
    if (c.delivered) {
      EXPECT_EQ(first.GetMessageId(), c.envelope[8]);
      TransportMessage second;
      ASSERT_TRUE(Receive(second));
      EXPECT_EQ(second.GetMessageId(), after);
    } else {
      EXPECT_EQ(first.GetMessageId(), after);
    }
  }
  // Nothing went back out for the envelopes that were not ours.
  const uint32_t id = Send(kBrokerName);
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs));
  TransportEnvelope next;
  ASSERT_TRUE(next.Attach(bytes));
  EXPECT_EQ(next.GetMessageId(), id);
  EXPECT_EQ(broker.HelloCount(), 2u);
}

TEST_F(TransportAcceptTest, ALinkIsTakenOnlyFromAnExpectedEndpointAtItsHost) {
  AddEntry("OTHER:5", DirectEntry(static_cast<uint16_t>(std::stoul(silent_.LocalPort()))));
  struct Case {
    const char* name;
    const char* claimed;
    const char* source;
    bool taken;
  };
  const Case cases[] = {
      {"the expected endpoint from another host", kPeer, "127.0.0.2", false},
      {"an endpoint nobody expects", "OTHER:5", "127.0.0.1", false},
      {"the expected endpoint at its host", kPeer, "127.0.0.1", true},
  };
  kx::UniqueFd taken;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kx::UniqueFd link = OpenFrom(c.source, Hello(0, c.claimed, kClientName));
    ASSERT_TRUE(link.valid());
    if (!c.taken) {
      EXPECT_EQ(AwaitAnswer(link, kArriveMs), -1) << "closed without a reply";
      continue;
    }
    ASSERT_EQ(AwaitAnswer(link, kArriveMs), 1) << "the reply";
    Drain(link);
    taken = std::move(link);
  }
  // What comes over it is delivered, marked as come over a link the peer opened.
  ASSERT_TRUE(WriteFd(taken, Envelope(kPeer, kClientName, 51)));
  TransportMessage delivered;
  bool accepted_link = false;
  ASSERT_TRUE(ReceiveMarked(delivered, accepted_link));
  EXPECT_EQ(delivered.GetMessageId(), 51u);
  EXPECT_TRUE(accepted_link);

  // Once the session no longer expects the endpoint, the next pass closes its link.
  Expect({});
  Tick(kPassIntervalMs);
  EXPECT_EQ(AwaitAnswer(taken, kArriveMs), -1);
}

TEST_F(TransportAcceptTest, AnEndpointThatOnlyOpenedLinksDoesNotTakeTheRoute) {
  ScriptedBroker& broker = NewBroker();
  UseBroker(broker);
  Send(kBrokerName);
  auto write_link = broker.TakeLink(0, kArriveMs);
  ASSERT_NE(write_link, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs));
  // The peer offers itself as our write link (it reads on it).
  kx::UniqueFd offered = OpenFrom("127.0.0.1", Hello(1, kPeer, kClientName));
  ASSERT_TRUE(offered.valid());
  ASSERT_EQ(AwaitAnswer(offered, kArriveMs), 1);
  Drain(offered);

  const uint32_t id = Send(kPeer);
  ASSERT_TRUE(write_link->ReadEnvelope(bytes, kArriveMs)) << "the broker carries it";
  TransportEnvelope seen;
  ASSERT_TRUE(seen.Attach(bytes));
  EXPECT_EQ(seen.GetMessageId(), id);
  EXPECT_EQ(seen.GetDestinationEndpoint(), kPeer);
  // Nothing, not even a keep-alive, goes out on the link the peer opened.
  Tick(3 * kKeepAliveIntervalMs);
  EXPECT_EQ(AwaitAnswer(offered, 200), 0);
  EXPECT_EQ(broker.HelloCount(), 2u) << "and nobody dialed the peer";
}

}  // namespace
}  // namespace morvelta
