/*
 * Drives the net core through real loopback sockets: a client sends sealed handshake bytes, the
 * core checks them and hands the connection to the handler registered under that name, and the
 * test reads what comes back. The handler runs off the test's thread and shares a Recorder with
 * it, so tests wait on the recorder before they look at it. The core has to be initialised before
 * a handler is registered, and a test that wants connections held sets that before the engine
 * starts. Other tests cover registration answers, the own name, listener selection, shutdown and
 * the plain send and receive calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/tune_flag.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "platform/sys/event.h"
#include "platform/sys/wait_any.h"
#include "tests/engine/net/core/net_core_fixture.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::kOwnName;
using testing::NetCoreTest;

constexpr char kTestHandshake[] = "TEST_DISPATCH";

// What the test handler saw; optionally keeps each connection until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable arrived_cv;
  std::vector<std::vector<uint8_t>> handshakes;
  bool hold = false;
  // Manual reset, so a single Set frees all handlers waiting on it and those that arrive later
  // pass straight through.
  kx::Event release{kx::Event::Mode::kManualReset, false};

  // Waits until the total since the test began reaches count, so a loop passes i + 1 instead of 1.
  // The predicate is checked before sleeping and again at the timeout, so an arrival before the
  // call is not missed and false means that fewer had come.
  bool WaitFor(size_t count, milliseconds timeout) {
    std::unique_lock lock(mutex);
    return arrived_cv.wait_for(lock, timeout, [&] { return handshakes.size() >= count; });
  }
};

// Records the handshake, answers one byte, and holds the connection while asked to (until
// released or the socket is cancelled).
void RecordingHandler(void* user_data, std::shared_ptr<TcpSocket> socket,
                      std::vector<uint8_t> handshake) {
  auto& recorder = *static_cast<Recorder*>(user_data);
  bool hold = false;
  {
    // The handshake is stored before the byte goes out, so a client that has read the answer can
    // rely on it being recorded. hold is copied here because the wait below must not keep the
    // mutex, or other handlers could not record.
    std::lock_guard lock(recorder.mutex);
    recorder.handshakes.push_back(std::move(handshake));
    hold = recorder.hold;
    recorder.arrived_cv.notify_all();
  }
  uint32_t budget_ms = 2000;
  socket->SendAll("K", 1, &budget_ms, false);
  if (!hold) return;
  // Either handle ends the wait: release when the test lets go, the cancel descriptor when the
  // socket is cancelled. Without the second, a shutdown that waits for its handlers would never
  // return for a held connection.
  const std::array<kx::WaitHandle, 2> handles = {
      kx::WaitHandle::Of(recorder.release), kx::WaitHandle::Readiness(socket->CancelFd(), POLLIN)};
  kx::WaitAny(handles, nullptr, kx::kInfinite);
}

void OtherHandler(void*, std::shared_ptr<TcpSocket>, std::vector<uint8_t>) {}

// Builds a sealed version 3 handshake with a repeatable body: 1, 8, 15 and so on, wrapping at 256,
// so index 37 gives 260 - 256 = 4. EXPECT is used because ASSERT needs a function that returns
// void.
std::vector<uint8_t> Handshake(const char* name, size_t body_bytes) {
  std::vector<uint8_t> body(body_bytes);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> out;
  EXPECT_TRUE(BuildHandshake(name, 3, body, out));
  return out;
}

class HandshakeDispatchTest : public NetCoreTest {
 protected:
  // recorder_ is passed by address and has to outlive the handlers; the fixture's TearDown shuts
  // the core down before the members are destroyed. Registering follows StartEngine because it is
  // refused before initialisation.
  void StartWithRecorder() {
    StartEngine();
    ASSERT_GT(NetRegisterHandshakeHandler(kTestHandshake, RecordingHandler, &recorder_, false), 0);
  }

  bool Send(Socket& socket, const std::vector<uint8_t>& bytes) {
    uint32_t budget_ms = 5000;
    return socket.SendAll(bytes.data(), static_cast<int>(bytes.size()), &budget_ms, false) ==
           static_cast<int>(bytes.size());
  }

  Recorder recorder_;
};

TEST_F(HandshakeDispatchTest, HandlerReceivesTheConnectionWithTheWholeHandshake) {
  StartWithRecorder();
  // A length field of 0 carries one byte, the largest 8192.
  const size_t body_sizes[] = {1, 4, kMaxHandshakeBodyBytes};
  for (size_t i = 0; i < std::size(body_sizes); ++i) {
    SCOPED_TRACE(body_sizes[i]);
    const std::vector<uint8_t> sent = Handshake(kTestHandshake, body_sizes[i]);
    auto client = Connect();
    ASSERT_TRUE(Send(*client, sent));
    ASSERT_TRUE(recorder_.WaitFor(i + 1, milliseconds(5000)));
    {
      std::lock_guard lock(recorder_.mutex);
      EXPECT_EQ(recorder_.handshakes[i], sent);
    }
    // The handler owns a socket it can answer on.
    EXPECT_EQ(AwaitByteOrClose(*client, 5000), 1);
  }
}

TEST_F(HandshakeDispatchTest, RefusedConnectionsAreClosedWithoutAnAnswer) {
  StartWithRecorder();
  NetSetFirstHeaderTimeoutMs(300);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool waits_for_timeout;
  };
  std::vector<uint8_t> bad_header = Handshake(kTestHandshake, 10);
  bad_header[16] ^= 0x20;  // lowest bit of the header checksum
  std::vector<uint8_t> bad_body = Handshake(kTestHandshake, 10);
  bad_body[20] ^= 0x01;  // a sampled body byte
  std::vector<uint8_t> short_body = Handshake(kTestHandshake, 10);
  // 20 header bytes plus 5 of the 10 body bytes: the header is good, so the core goes on waiting
  // for the remaining 5.
  short_body.resize(25);
  const Case cases[] = {
      {"unknown name", Handshake("NOBODY_HERE", 10), false},
      {"header checksum", bad_header, false},
      {"body checksum", bad_body, false},
      {"body cut short", short_body, true},
      {"silent", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Connect();
    const auto start = steady_clock::now();
    if (!c.bytes.empty()) {
      ASSERT_TRUE(Send(*client, c.bytes));
    }
    EXPECT_EQ(AwaitByteOrClose(*client, 10000), -1);
    if (c.waits_for_timeout) {
      // The core may start its 300 ms before start is taken here, hence the lower bound of 250.
      EXPECT_GE(steady_clock::now() - start, milliseconds(250));
    }
  }
  std::lock_guard lock(recorder_.mutex);
  EXPECT_TRUE(recorder_.handshakes.empty());
}

TEST_F(HandshakeDispatchTest, RegistrationRulesAndTheTuneFlag) {
  int user_a = 0;
  int user_b = 0;
  // Refused before initialisation, yet the tune flag is taken.
  SetNetTuneFlag(false);
  EXPECT_EQ(NetRegisterHandshakeHandler(kStreamsHandshakeName, OtherHandler, &user_a, true), -1);
  EXPECT_TRUE(NetTuneFlag());
  ASSERT_TRUE(NetInitialize(kOwnName));

  struct Case {
    const char* what;
    const char* name;
    HandshakeCallback callback;
    void* user_data;
    int answer;
  };
  // The cases run in order and build on each other. A first registration answers the next number
  // from 1, a repeat with the same callback and user data answers the old number, and a refusal
  // uses none up, which is why the differently cased name gets 2 after two refusals. A name may
  // have at most 15 characters.
  const Case cases[] = {
      {"new name", kStreamsHandshakeName, OtherHandler, &user_a, 1},
      {"same callback and user data", kStreamsHandshakeName, OtherHandler, &user_a, 1},
      {"other user data", kStreamsHandshakeName, OtherHandler, &user_b, -1},
      {"other callback", kStreamsHandshakeName, RecordingHandler, &user_a, -1},
      {"names are case-sensitive", "_kx_streams_", OtherHandler, &user_b, 2},
      {"15 characters", "ABCDEFGHIJKLMNO", OtherHandler, nullptr, 3},
      {"16 characters", "ABCDEFGHIJKLMNOP", OtherHandler, nullptr, -1},
      {"empty name", "", OtherHandler, nullptr, -1},
      {"no name", nullptr, OtherHandler, nullptr, -1},
      {"no callback", "NO_CALLBACK", nullptr, nullptr, -1},
  };
  bool tune = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tune = !tune;
    EXPECT_EQ(NetRegisterHandshakeHandler(c.name, c.callback, c.user_data, tune), c.answer);
    EXPECT_EQ(NetTuneFlag(), tune);
  }
  // Shutdown forgets every handler.
  NetShutdown();
  ASSERT_TRUE(NetInitialize(kOwnName));
  EXPECT_EQ(NetRegisterHandshakeHandler(kStreamsHandshakeName, OtherHandler, &user_b, false), 1);
}

TEST_F(HandshakeDispatchTest, OwnNameFollowsInitialiseAndShutdown) {
  const std::string too_long(256, 'n');
  EXPECT_FALSE(NetInitialize(nullptr));
  EXPECT_FALSE(NetInitialize(""));
  EXPECT_FALSE(NetInitialize(too_long.c_str()));
  EXPECT_FALSE(NetIsLocalEndpoint(kOwnName));
  // -1 tells an uninitialised core from an initialised one that has nothing to listen on, which
  // answers 0.
  EXPECT_EQ(NetStartListening(), -1);
  EXPECT_EQ(NetGetListenAddresses(nullptr), 0);

  ASSERT_TRUE(NetInitialize(kOwnName));
  ASSERT_NE(NetTransportLog(), nullptr);
  EXPECT_TRUE(NetTransportLog()->IsValid());
  // Once initialised, only whether the name is the own one.
  EXPECT_TRUE(NetInitialize(kOwnName));
  EXPECT_FALSE(NetInitialize("OTHER"));
  EXPECT_TRUE(NetIsLocalEndpoint(kOwnName));
  EXPECT_FALSE(NetIsLocalEndpoint("net:core:test"));

  const size_t length = std::string(kOwnName).size();
  std::vector<char> buffer(length + 1, 0x55);
  size_t needed = 0;
  // kOwnName has 13 characters, so 14 bytes are needed with the terminator. Offering 13 has to
  // fail, report 14 and leave the buffer as it was.
  EXPECT_EQ(NetGetLocalEndpoint(buffer.data(), length, &needed), nullptr);
  EXPECT_EQ(needed, length + 1);
  EXPECT_EQ(buffer[0], 0x55);
  EXPECT_EQ(NetGetLocalEndpoint(buffer.data(), buffer.size(), &needed), buffer.data());
  EXPECT_STREQ(buffer.data(), kOwnName);

  NetShutdown();
  EXPECT_FALSE(NetIsLocalEndpoint(kOwnName));
  EXPECT_EQ(NetGetLocalEndpoint(nullptr, 0, &needed), nullptr);
  EXPECT_EQ(needed, 1u);
  // The log outlives the shutdown; a new name may be taken.
  EXPECT_NE(NetTransportLog(), nullptr);
  EXPECT_TRUE(NetInitialize("OTHER"));
}

TEST_F(HandshakeDispatchTest, AcceptEntriesGiveListeners) {
  struct Case {
    const char* what;
    const char* addresses;
    const char* host;
    uint16_t port;
    const char* protocol;
    std::vector<std::string> hosts;
  };
  const std::vector<std::string> both = {"127.0.0.1", "127.0.0.2"};
  std::string many;
  std::vector<std::string> first_twenty;
  for (int i = 1; i <= 25; ++i) {
    const std::string address = "127.0.0." + std::to_string(i);
    many += (i > 1 ? "," : "") + address;
    if (i <= 20) first_twenty.push_back(address);
  }
  // Port 0 gives no listener although the override would replace it, so the stored port decides
  // whether an entry counts. Of the 25 addresses the first 20 get a listener and 5 are left out.
  const Case cases[] = {
      {"lower-case word", "127.0.0.1,127.0.0.2", "allcurrent", 4443, "Tcp", both},
      {"spaced word", "127.0.0.1,127.0.0.2", "ALL CURRENT", 4443, "tcp", both},
      {"underscored word", "127.0.0.1,127.0.0.2", "All_Current", 4443, "TCP", both},
      {"empty host", "127.0.0.1,127.0.0.2", "", 4443, "Tcp", both},
      {"named host", "127.0.0.1,127.0.0.2", "127.0.0.2", 4443, "Tcp", {"127.0.0.2"}},
      {"port 0", "127.0.0.1", "ALL CURRENT", 0, "Tcp", {}},
      {"not Tcp", "127.0.0.1", "ALL CURRENT", 4443, "Udp", {}},
      {"twenty slots", many.c_str(), "ALL CURRENT", 4443, "Tcp", first_twenty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The address list and the entry are set up while the core is down, so each case starts from
    // its own; the store would otherwise still hold the entry of the case before.
    NetShutdown();
    ::setenv(kLocalAddressesVariable, c.addresses, 1);
    ASSERT_TRUE(EndpointList(kOwnName, ConfigKey::kCurrentUser).RemoveAllAccept());
    AddAcceptEntry(c.host, c.port, c.protocol);
    ASSERT_TRUE(NetInitialize(kOwnName));
    const int count = static_cast<int>(c.hosts.size());
    EXPECT_EQ(NetStartListening(), count);
    // Asked again, it answers the listeners it has.
    EXPECT_EQ(NetStartListening(), count);
    EXPECT_EQ(NetGetListenAddresses(nullptr), count);
    std::vector<AcceptEndpoint> addresses;
    ASSERT_EQ(NetGetListenAddresses(&addresses), count);
    for (size_t i = 0; i < addresses.size(); ++i) {
      EXPECT_EQ(addresses[i].GetHost(), c.hosts[i]);
      // The port override replaces the stored 4443.
      EXPECT_EQ(addresses[i].GetPort(), port_);
      EXPECT_STREQ(addresses[i].GetProtocol(), c.protocol);
    }
  }
}

TEST_F(HandshakeDispatchTest, ShutdownReturnsPromptlyWithAnIdleAcceptThread) {
  StartEngine();
  // Let the accept thread settle into its wait.
  std::this_thread::sleep_for(milliseconds(100));
  const auto start = steady_clock::now();
  NetShutdown();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  // The listener is gone: nothing accepts on the port any more.
  TcpSocket client;
  uint32_t budget_ms = 0;
  EXPECT_FALSE(client.Connect("127.0.0.1", port_, &budget_ms, false));
  // And the core starts again on the same port.
  ASSERT_TRUE(NetInitialize(kOwnName));
  EXPECT_EQ(NetStartListening(), 1);
}

TEST_F(HandshakeDispatchTest, ShutdownWakesConnectionHandlersAndWaitsForThem) {
  // Set before a handler thread can exist. release is never set in this test, so the cancelled
  // socket is what ends the held handler.
  recorder_.hold = true;
  StartWithRecorder();
  auto silent = Connect();
  auto held = Connect();
  ASSERT_TRUE(Send(*held, Handshake(kTestHandshake, 8)));
  ASSERT_TRUE(recorder_.WaitFor(1, milliseconds(5000)));
  // Takes the handler's byte off the stream, so the read after the shutdown sees the close and not
  // this byte.
  EXPECT_EQ(AwaitByteOrClose(*held, 5000), 1);
  // One waits for its first header (30 s), one is held by its callback.
  const auto start = steady_clock::now();
  NetShutdown();
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  EXPECT_EQ(NetConnectionHandlerCount(), 0u);
  EXPECT_EQ(AwaitByteOrClose(*silent, 5000), -1);
  EXPECT_EQ(AwaitByteOrClose(*held, 5000), -1);
}

TEST_F(HandshakeDispatchTest, ConnectionsBeyondTheHandlerLimitAreClosedAtOnce) {
  recorder_.hold = true;
  StartWithRecorder();
  std::vector<std::unique_ptr<TcpSocket>> clients;
  for (size_t i = 0; i < kMaxConnectionHandlers; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(Send(*clients.back(), Handshake(kTestHandshake, 8)));
  }
  // Every handler has to be inside its callback before the count is read and the excess client
  // connects, or that one could still find a free slot.
  ASSERT_TRUE(recorder_.WaitFor(kMaxConnectionHandlers, milliseconds(20000)));
  EXPECT_EQ(NetConnectionHandlerCount(), kMaxConnectionHandlers);

  // Held, it would wait 30 s for a header; refused, it is closed without one.
  auto excess = Connect();
  EXPECT_EQ(AwaitByteOrClose(*excess, 10000), -1);

  recorder_.release.Set();
  // Handlers end on their own threads after the release, so the count is polled, 200 times 50 ms
  // or about 10 s in all.
  for (int i = 0; i < 200 && NetConnectionHandlerCount() > 0; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(NetConnectionHandlerCount(), 0u);
  // Freed slots serve new connections again.
  auto later = Connect();
  ASSERT_TRUE(Send(*later, Handshake(kTestHandshake, 8)));
  // hold is still true, but release stays set, so this handler answers and returns at once.
  EXPECT_EQ(AwaitByteOrClose(*later, 5000), 1);
}

TEST_F(HandshakeDispatchTest, SendAndReceiveOverASocketKeepEveryByte) {
  auto listener = testing::ListenOnLoopback();
  ASSERT_NE(listener, nullptr);
  TcpSocket client;
  uint32_t budget_ms = 5000;
  // The net core is not started here. A single thread can connect before it accepts because the
  // connection waits in the listener's backlog.
  ASSERT_TRUE(client.Connect("127.0.0.1", testing::PortOf(*listener), &budget_ms, false));
  TcpSocket server;
  budget_ms = 5000;
  ASSERT_EQ(server.Accept(*listener, &budget_ms, false), 1);

  const std::vector<uint8_t> sent = Handshake(kTestHandshake, 300);
  budget_ms = 5000;
  ASSERT_TRUE(SendHandshake(client, sent, &budget_ms));
  std::vector<uint8_t> received;
  budget_ms = 5000;
  ASSERT_TRUE(ReceiveHandshake(server, &budget_ms, received));
  EXPECT_EQ(received, sent);
  // Nothing more comes: the receive runs out of budget and leaves nothing behind.
  budget_ms = 50;
  // received still holds the earlier handshake, so finding it empty afterwards shows that a failed
  // receive clears it.
  EXPECT_FALSE(ReceiveHandshake(server, &budget_ms, received));
  EXPECT_TRUE(received.empty());
  // Not a whole handshake: refused before anything is sent.
  budget_ms = 5000;
  EXPECT_FALSE(SendHandshake(client, std::span(sent).first(20), &budget_ms));
}

}  // namespace
}  // namespace morvelta
