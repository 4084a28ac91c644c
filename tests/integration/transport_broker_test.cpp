// The transport against the test broker (kxbroker) on loopback, in real time: both links and
// their hellos, a "PING" answered, keep-alives and dead links as the broker's reply sets them,
// reopened links, refusals recorded, the transport log asked for, and two engines (this test
// and a transport_peer process) exchanging requests through the broker's relay, with what
// cannot be delivered coming back returned.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/transport/envelope_format.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/transport/transport_fixture.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"

namespace morvelta {
namespace {

using kx::testing::BrokerSeen;
using kx::testing::TestBroker;
using kx::testing::TestBrokerOptions;
using testing::kArriveMs;
using testing::kBrokerName;
using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::MethodBody;
using testing::TransportTest;

// The tests call StartBroker to run a broker and point this engine at it, then compare what the
// broker's Report() says it saw with what Receive hands over here. Ping is the usual barrier: its
// reply proves both links are up before a test disturbs them. Direction 0 is the write link and
// direction 1 the read link, and a reopened link shows up as one more hello after the first two.
// Tests whose cases need different hello answers start a new broker per case and take it down
// again inside the loop.
constexpr char kCredential[] = "0123456789abcdef0123456789ABCDEFkey";
constexpr char kPeerName[] = "PEER:2";
// Interval x count of the tests: links go quiet for 200 ms before a keep-alive and are
// dead after 600 ms.
constexpr char kShortKeepAlive[] = "200,3";

// A body that does not parse and a body without "Method" both give an empty string, so a
// comparison with the expected name fails instead of reading a null pointer.
std::string MethodOf(const TransportEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.GetBody())) return {};
  const char* method = body.GetString("Method");
  return method != nullptr ? method : "";
}

// The pointers stay null until StartBroker and StartPeer fill them, so TearDown also works for a
// test that has no peer or whose loop has already reset broker_.
class TransportBrokerTest : public TransportTest {
 protected:
  // This side stops first and its connect threads are waited for while the broker still runs; then
  // the peer goes, and the broker last, since both engines are connected to it.
  void TearDown() override {
    TransportStop();
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    if (peer_) peer_->Stop();
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
    TransportTest::TearDown();
  }

  // kxbroker as kBrokerName answering every hello with `answers`, and this engine using it.
  void StartBroker(std::vector<std::string> answers = {}, bool keepalives = true) {
    TestBrokerOptions options;
    options.name = kBrokerName;
    // The answers are used in order and the last one repeats: {"3", "3", "0"} answers 3 twice and
    // then 0 from there on, while a single entry answers all hellos alike.
    options.answers = std::move(answers);
    options.keepalives = keepalives;
    std::string error;
    broker_ = TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
    // The engine gets the system clock, so the keep-alive and dead-link times in these tests pass
    // in real milliseconds.
    StartClient(kClientName, false, 30000, &kx::SystemClock::Get());
    // One entry: a table's earlier broker is gone.
    EndpointList(kBrokerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    // The port is that of the broker just started, which is why the entry is written again on each
    // call.
    AddEntry(kBrokerName, testing::DirectEntry(broker_->port()));
    ASSERT_TRUE(TransportSetDefaultRoute(kBrokerName));
    const std::vector<std::string> names = {kBrokerName};
    ASSERT_TRUE(TransportSetBrokerNames(names));
    ASSERT_TRUE(TransportSetCredential(kCredential));
  }

  // A "PING" and its reply: both links are up.
  void Ping() {
    // Receive takes the next message whatever it is, so a test must have fetched its earlier
    // messages before it calls Ping, or one of them is compared with this id.
    const uint32_t id = Send(kBrokerName, "PING", kLongTimeToLiveMs, "Ping");
    ASSERT_NE(id, 0u);
    TransportMessage reply;
    ASSERT_TRUE(Receive(reply));
    EXPECT_EQ(reply.GetKind(), kEnvelopeKindReply);
    EXPECT_EQ(reply.GetMessageId(), id);
    EXPECT_EQ(reply.GetSourceEndpoint(), kBrokerName);
    EXPECT_EQ(MethodOf(reply), "Ping");
  }

  // Counts since the broker started, the first connection included: a link reopened n times gives
  // 1 + n.
  size_t HellosOfDirection(int direction) {
    size_t count = 0;
    for (const auto& hello : broker_->Report().hellos) count += hello.direction == direction;
    return count;
  }

  // Starts the second engine and waits until both its links are up at the broker.
  void StartPeer() {
    // The folder has to exist before the process starts, because the peer's stores, its runtime
    // folder and its log all go there.
    peer_home_ = std::make_unique<kx::testing::TempDir>("kx-transport-peer");
    ASSERT_FALSE(peer_home_->path().empty());
    peer_ = std::make_unique<kx::testing::ChildProcess>();
    ASSERT_TRUE(
        peer_->Start({KX_TRANSPORT_PEER_PROGRAM, "--home", peer_home_->path(), "--name", kPeerName,
                      "--broker", kBrokerName, "--broker-port", std::to_string(broker_->port())},
                     peer_home_->path() + "/peer.log"));
    // A request sent before the peer is known to the broker could come back returned, as the one
    // to "NOBODY:9" does below, so no test goes on without this wait.
    ASSERT_TRUE(broker_->WaitLinks(kPeerName, kArriveMs)) << PeerLog();
  }
  // Can be read while the peer runs: the peer flushes its output after "ready" and after each
  // request line. Without a peer the text is empty.
  std::string PeerLog() const {
    if (!peer_home_) return {};
    std::ifstream in(peer_home_->path() + "/peer.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<TestBroker> broker_;
  // Declared before peer_ and so destroyed after it: the folder outlives the process object that
  // uses it.
  std::unique_ptr<kx::testing::TempDir> peer_home_;
  std::unique_ptr<kx::testing::ChildProcess> peer_;
};

TEST_F(TransportBrokerTest, BothLinksComeUpAndAPingComesBack) {
  StartBroker();
  Ping();
  // Taken after Ping, when both links have already said hello, so the count of two needs no
  // further wait.
  const BrokerSeen seen = broker_->Report();
  ASSERT_EQ(seen.hellos.size(), 2u);
  int directions = 0;
  for (const auto& hello : seen.hellos) {
    // One bit per direction: 1 for the write link, 2 for the read link. One hello of each gives 3,
    // two of the same direction only 1 or 2.
    directions |= 1 << hello.direction;
    EXPECT_EQ(hello.name, kClientName);
    EXPECT_EQ(hello.target, kBrokerName);
    // The identity is the first 32 of the credential's 35 characters; the trailing "key" does not
    // belong to it.
    EXPECT_EQ(hello.identity, "0123456789abcdef0123456789ABCDEF");
    EXPECT_TRUE(hello.key);
    EXPECT_EQ(hello.version, kTransportHandshakeVersion);
  }
  EXPECT_EQ(directions, 3);
  EXPECT_EQ(seen.Service("PING"), 1u);
}

TEST_F(TransportBrokerTest, TheReplyVersionDecidesKeepAlivesAndDeadLinks) {
  struct Case {
    const char* name;
    // The fields are result flag, version, keep-alive interval and count. "0,4,200,3" accepts with
    // version 4 and makes a silent link dead after 200 x 3 = 600 ms.
    std::string answer;
    const char* form;  // null: none
  };
  const Case cases[] = {
      {"version 4", std::string("0,4,") + kShortKeepAlive, "container"},
      {"version 3", std::string("1,3,") + kShortKeepAlive, "container"},
      {"version 2", std::string("1,2,") + kShortKeepAlive, "byte"},
      {"version 1", std::string("1,1,") + kShortKeepAlive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBroker({c.answer}, /*keepalives=*/false);
    Ping();
    if (c.form != nullptr) {
      ASSERT_TRUE(broker_->WaitKeepAlives(kClientName, 1, 5000));
      const BrokerSeen seen = broker_->Report();
      EXPECT_GE(seen.KeepAlivesIn(kClientName, c.form), 1u);
      // Both counts come from the same snapshot, so a keep-alive arriving meanwhile cannot make
      // them differ. Equal counts mean none was sent in another form.
      EXPECT_EQ(seen.KeepAlivesIn(kClientName), seen.KeepAlivesIn(kClientName, c.form));
      // The broker sends nothing: the read link is reopened after 600 ms, the write link
      // never (it had nothing stuck).
      ASSERT_TRUE(broker_->WaitHellos(3, 5000));
      // At least two, not exactly two: the broker stays silent, so the read link may die again
      // before this report is taken.
      EXPECT_GE(HellosOfDirection(1), 2u);
      EXPECT_EQ(HellosOfDirection(0), 1u);
    } else {
      // Neither keep-alives nor a dead check, however long it stays quiet.
      EXPECT_FALSE(broker_->WaitKeepAlives(kClientName, 1, 2500));
      EXPECT_EQ(broker_->Report().hellos.size(), 2u);
      Ping();
    }
    TransportStop();
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    // The next StartBroker starts the client afresh, so the net core must be down before the round
    // ends. The reset below then keeps TearDown from stopping this broker a second time.
    NetShutdown();
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    broker_.reset();
  }
}

TEST_F(TransportBrokerTest, ASilentBrokerGetsItsReadLinkReopened) {
  StartBroker({std::string("0,4,") + kShortKeepAlive});
  Ping();
  // Until now the broker's own keep-alives held the read link up. Once it is silent the link runs
  // into the 600 ms limit, and the third hello is its reopening.
  ASSERT_TRUE(broker_->Silent());
  ASSERT_TRUE(broker_->WaitHellos(3, 5000));
  EXPECT_EQ(HellosOfDirection(1), 2u);
  ASSERT_TRUE(broker_->Resume());
  Ping();
}

TEST_F(TransportBrokerTest, BytesOnTheWriteLinkReopenItAndNothingQueuedIsLost) {
  StartBroker();
  Ping();
  const uint8_t stray[] = {0x55};
  // The stray byte reaches the engine on the link it writes to, and the engine answers by
  // reopening that link. The five requests below are sent while this may be under way.
  ASSERT_TRUE(broker_->Poke(kClientName, stray));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Send(kBrokerName, "PING", kLongTimeToLiveMs, "Ping"));
  ASSERT_TRUE(broker_->WaitHellos(3, 5000));
  EXPECT_EQ(HellosOfDirection(0), 2u);
  for (const uint32_t id : ids) {
    TransportMessage reply;
    ASSERT_TRUE(Receive(reply));
    // Replies must come in the order of sending, so requests waiting during the reopening have to
    // keep their order as well as survive it.
    EXPECT_EQ(reply.GetMessageId(), id);
  }
}

TEST_F(TransportBrokerTest, ABrokenEnvelopeReopensTheReadLink) {
  StartBroker();
  Ping();
  int reopened = 0;
  for (const char* damage : {"header-checksum", "body-checksum", "header-len-21", "id0"}) {
    SCOPED_TRACE(damage);
    ASSERT_TRUE(broker_->SendEnvelope(
        kClientName, std::string("dst-service=") + kService + " damage=" + damage));
    ++reopened;
    // Two hellos from the start plus one per damaged envelope: 3 after the first, 6 after the
    // fourth.
    ASSERT_TRUE(broker_->WaitHellos(2 + reopened, 5000));
    EXPECT_EQ(HellosOfDirection(1), 1u + reopened);
    // A hello seen is not yet a link in use, so the next push waits until both links are up.
    ASSERT_TRUE(broker_->WaitLinks(kClientName, 5000));
    const auto id = broker_->SendEnvelope(kClientName, std::string("dst-service=") + kService);
    ASSERT_TRUE(id.has_value());
    TransportMessage pushed;
    ASSERT_TRUE(Receive(pushed));
    // The first message received is the intact one, which also shows that the damaged envelope was
    // not delivered.
    EXPECT_EQ(pushed.GetMessageId(), *id);
  }
  EXPECT_EQ(HellosOfDirection(0), 1u);
}

TEST_F(TransportBrokerTest, HelloResultsAreRecordedAndCleared) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    size_t hellos;
    uint8_t code;  // after the first request
  };
  // With "4" the engine tries ten hellos before it gives up. "0,3" is a refusal although it begins
  // with 0, because version 3 accepts with flag 1; it is recorded as code 1. In the last row two
  // hellos use up the 3s and the next attempt meets 0.
  const Case cases[] = {
      {"try again to every hello", {"4"}, 10, 4},
      {"version 3 flag 0", {"0,3"}, 2, 1},
      {"name not accepted once", {"3", "3", "0"}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBroker(c.answers);
    const uint32_t id = Send(kBrokerName);
    TransportMessage returned;
    // The request coming back marks the end of the connection attempts, so the hello count and the
    // recorded code can be read without another wait.
    ASSERT_TRUE(Receive(returned));
    EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
    EXPECT_EQ(returned.GetMessageId(), id);
    EXPECT_EQ(broker_->Report().hellos.size(), c.hellos);
    // A value no case expects, so a call that returns true without setting the code is noticed.
    uint8_t code = 0xEE;
    int64_t seconds = 0;
    ASSERT_TRUE(TransportGetConnectFailure(kBrokerName, &code, &seconds));
    EXPECT_EQ(code, c.code);
    // The whole string is compared, so "0,3" does not match. Just the last row can connect
    // afterwards, and a connection that succeeds must clear both code and time.
    if (c.answers.back() == "0") {
      Ping();
      ASSERT_TRUE(TransportGetConnectFailure(kBrokerName, &code, &seconds));
      EXPECT_EQ(code, 0);
      EXPECT_EQ(seconds, 0);
    }
    TransportStop();
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    NetShutdown();
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    broker_.reset();
  }
}

TEST_F(TransportBrokerTest, AFlagReplyOfVersionThreeIsAccepted) {
  // The counterpart of the "0,3" case above: the same version, but with the flag that accepts.
  StartBroker({"1,3"});
  Ping();
  uint8_t code = 0xEE;
  int64_t seconds = -1;
  ASSERT_TRUE(TransportGetConnectFailure(kBrokerName, &code, &seconds));
  EXPECT_EQ(code, 0);
}

TEST_F(TransportBrokerTest, TwoEnginesExchangeRequestsThroughTheBroker) {
  StartBroker();
  StartPeer();
  const uint32_t id = Send(kPeerName, "ECHO", kLongTimeToLiveMs, "Ask");
  ASSERT_NE(id, 0u);
  TransportMessage first;
  TransportMessage second;
  ASSERT_TRUE(Receive(first)) << PeerLog();
  ASSERT_TRUE(Receive(second)) << PeerLog();
  // The reply and the peer's own request may arrive in either order, so they are told apart by
  // kind rather than by position.
  const TransportMessage& reply = first.IsReply() ? first : second;
  const TransportMessage& request = first.IsReply() ? second : first;
  EXPECT_EQ(reply.GetMessageId(), id);
  EXPECT_EQ(reply.GetSourceEndpoint(), kPeerName);
  EXPECT_EQ(MethodOf(reply), "Echo");
  EXPECT_EQ(request.GetKind(), kEnvelopeKindRequest);
  EXPECT_EQ(request.GetSourceEndpoint(), kPeerName);
  EXPECT_EQ(request.GetDestinationService(), kService);
  EXPECT_EQ(MethodOf(request), "Asked");
  // Three envelopes pass the broker: our request, the peer's reply and the peer's request to us.
  EXPECT_GE(broker_->Report().Counter("relayed"), 3u);
}

TEST_F(TransportBrokerTest, WhatTheBrokerCannotDeliverComesBackReturned) {
  StartBroker();
  StartPeer();
  // No such client.
  const uint32_t unknown = Send("NOBODY:9", "ECHO");
  TransportMessage returned;
  ASSERT_TRUE(Receive(returned));
  EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
  EXPECT_EQ(returned.GetMessageId(), unknown);
  EXPECT_EQ(returned.GetDestinationEndpoint(), "NOBODY:9");
  // Held at the broker past its time-to-live.
  ASSERT_TRUE(broker_->Hold(kPeerName, true));
  const uint32_t expired = Send(kPeerName, "ECHO", 300);
  ASSERT_TRUE(Receive(returned));
  EXPECT_EQ(returned.GetKind(), kEnvelopeKindReturned);
  EXPECT_EQ(returned.GetMessageId(), expired);
  ASSERT_TRUE(broker_->Hold(kPeerName, false));
}

TEST_F(TransportBrokerTest, FromTheBrokerOnlyWhatIsOursIsDelivered) {
  StartBroker();
  Ping();
  const std::string to_us = std::string("dst-service=") + kService;
  struct Case {
    const char* name;
    std::string keys;
    bool delivered;
  };
  // An ordinary envelope is ours by its destination, a returned one by its source. The third case
  // is addressed to us but was sent by OTHER:1, so it is dropped; the fourth names the broker as
  // destination, yet we sent it, so it is delivered.
  const Case cases[] = {
      {"relayed from another client", to_us + " src=OTHER:1 src-service=X", true},
      {"for another endpoint", to_us + " dst=SOMEONE:9", false},
      {"another's, returned", to_us + " returned=1 src=OTHER:1", false},
      {"ours, returned",
       "returned=1 src=" + kx::testing::BrokerWord(kClientName) + " src-service=" + kService +
           " dst=" + kBrokerName + " dst-service=PING",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = broker_->SendEnvelope(kClientName, c.keys);
    ASSERT_TRUE(id.has_value());
    // The probe is always deliverable and follows the envelope under test. If that one is dropped,
    // the probe arrives first, and the test need not wait for a timeout to prove that nothing
    // came.
    const auto probe = broker_->SendEnvelope(kClientName, to_us);
    ASSERT_TRUE(probe.has_value());
    TransportMessage first;
    ASSERT_TRUE(Receive(first));
    if (c.delivered) {
      EXPECT_EQ(first.GetMessageId(), *id);
      ASSERT_TRUE(Receive(first));
    }
    EXPECT_EQ(first.GetMessageId(), *probe);
  }
  // Nothing went out for the envelopes that were not ours.
  const auto seen = broker_->Report();
  // A dropped envelope must not be sent on or back either; this would show here as traffic to its
  // destination.
  for (const auto& envelope : seen.envelopes) EXPECT_NE(envelope.destination, "SOMEONE:9");
}

TEST_F(TransportBrokerTest, TheLogGoesToABrokerOverVersionThreeAndAbove) {
  struct Case {
    const char* name;
    const char* answer;
    bool answered;
  };
  const Case cases[] = {{"version 4", "0,4", true}, {"version 2", "1,2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBroker({c.answer});
    TransportLog* log = NetTransportLog();
    ASSERT_NE(log, nullptr);
    const std::string path = log->path();
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the broker asks for the log.
    std::ofstream(path, std::ios::binary | std::ios::app) << "a line of the log\n";
    Ping();
    ASSERT_TRUE(broker_->LogRequest(kClientName));
    if (c.answered) {
      ASSERT_TRUE(broker_->WaitCounter("log-answers", 1, 5000));
      const auto seen = broker_->Report();
      ASSERT_EQ(seen.log_answers.size(), 1u);
      EXPECT_EQ(seen.log_answers[0].first, kClientName);
    } else {
      // The request was read before the next push: then no answer may follow.
      const auto probe = broker_->SendEnvelope(kClientName, std::string("dst-service=") + kService);
      TransportMessage pushed;
      ASSERT_TRUE(Receive(pushed));
      // A push that failed counts as id 0 and so fails the comparison.
      EXPECT_EQ(pushed.GetMessageId(), probe.value_or(0));
      // One more round trip gives an answer already on its way time to reach the broker before the
      // counter is read.
      Ping();
      EXPECT_EQ(broker_->Report().Counter("log-answers"), 0u);
    }
    TransportStop();
    EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
    NetShutdown();
    // The path was copied earlier because it is needed after NetShutdown. Removing the file lets
    // the next case begin without this one's line.
    std::remove(path.c_str());
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    broker_.reset();
  }
}

}  // namespace
}  // namespace morvelta
