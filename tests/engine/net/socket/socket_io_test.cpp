// Stream sockets on loopback: overlapped I/O on readiness and the budgeted helpers.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/net/socket/wait_any_readable.h"
#include "loopback_pair.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

using testing::LoopbackPair;
using testing::MakeLoopbackPair;
using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The i / 251 term breaks the 256-byte period of i * 7. Byte 0 is 0 while byte 256 is 1792 + 1,
// which is 1 after the cast, so data shifted by one such block is noticed.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Keeps writing to `socket` until the kernel takes nothing more (the peer does not read).
void FillSendPath(Socket& socket) {
  // A small send buffer fills quickly. The loop ends at the first raw send that takes nothing,
  // which needs a send that does not block.
  const int small = 4096;
  ::setsockopt(socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> chunk(65536);
  while (socket.SendRaw(chunk.data(), static_cast<int>(chunk.size())) > 0) {
  }
}

// The calls report an expired budget in two ways. WaitRead, WaitWrite, WaitAnyReadable and Accept
// answer -2, while WaitReadable, ReceiveExact and SendAll answer 0, here meaning not ready or no
// bytes moved.
TEST(SocketBudget, ZeroBudgetMakesEveryWaitAPoll) {
  struct Case {
    const char* name;
    std::function<int(LoopbackPair&, uint32_t*)> call;
    int answer;
  };
  // Both buffers are static because a started read or write keeps using its memory after the
  // lambda has returned, until the pair is destroyed.
  static uint8_t buffer[64];
  static std::vector<uint8_t> big(4 << 20);
  const Case cases[] = {
      {"WaitRead with nothing sent",
       [](LoopbackPair& p, uint32_t* budget) {
         EXPECT_TRUE(p.client->StartReadInto(buffer, 4));
         const int answer = p.client->WaitRead(budget, nullptr, false);
         EXPECT_TRUE(p.client->IsReading());  // still pending, not ended
         return answer;
       },
       -2},
      {"zero-length WaitRead",
       [](LoopbackPair& p, uint32_t* budget) {
         EXPECT_TRUE(p.client->StartReadOwn(0));
         return p.client->WaitRead(budget, nullptr, false);
       },
       -2},
      {"WaitWrite against a full path",
       [](LoopbackPair& p, uint32_t* budget) {
         FillSendPath(*p.client);
         // The write is accepted although the kernel has no room, and it is still unfinished when
         // WaitWrite looks at it.
         EXPECT_TRUE(p.client->Write(big.data(), static_cast<int>(big.size())));
         return p.client->WaitWrite(budget);
       },
       -2},
      {"WaitReadable",
       [](LoopbackPair& p, uint32_t* budget) { return p.client->WaitReadable(budget); }, 0},
      {"ReceiveExact gets nothing",
       [](LoopbackPair& p, uint32_t* budget) { return p.client->ReceiveExact(buffer, 4, budget); },
       0},
      {"SendAll against a full path",
       [](LoopbackPair& p, uint32_t* budget) {
         FillSendPath(*p.client);
         return p.client->SendAll(big.data(), 8, budget, true);
       },
       0},
      {"WaitAnyReadable",
       [](LoopbackPair& p, uint32_t* budget) {
         Socket* sockets[] = {p.client.get(), p.server.get()};
         return WaitAnyReadable(sockets, budget);
       },
       -2},
      {"Accept with no connection waiting",
       [](LoopbackPair& p, uint32_t* budget) {
         TcpSocket accepted;
         return accepted.Accept(*p.listener, budget, false);
       },
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    ASSERT_TRUE(pair.server);
    uint32_t budget = 0;
    const auto start = SteadyClock::now();
    EXPECT_EQ(c.call(pair, &budget), c.answer);
    // A generous limit for a loaded machine, yet short enough to expose a call that really slept.
    EXPECT_LT(MsSince(start), 100);
    EXPECT_EQ(budget, 0u);
  }
}

// A small send buffer and a reader in small steps: the write needs many pieces.
TEST(SocketWrite, MultiPieceWriteAnswersOnlyAtTheEndWithinOneSharedBudget) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const int small = 4096;
  ::setsockopt(pair.client->GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::vector<uint8_t> sent = Pattern(1024 * 1024);
  ASSERT_TRUE(pair.client->Write(sent.data(), static_cast<int>(sent.size())));
  // The megabyte cannot fit into the small buffers while nobody reads, so the write has to be
  // unfinished here.
  EXPECT_FALSE(pair.client->GetWriteEvent().signalled_now);

  // Nobody reads yet: the budget runs out with the write still in progress.
  uint32_t budget = 150;
  const auto start = SteadyClock::now();
  EXPECT_EQ(pair.client->WaitWrite(&budget), -2);
  // The lower limit leaves 10 ms below the budget of 150 for rounding of the clocks.
  EXPECT_GE(MsSince(start), 140);
  EXPECT_EQ(budget, 0u);
  // Running out of budget does not abandon the write. It stays pending, and the second WaitWrite
  // below carries it on.
  EXPECT_TRUE(pair.client->IsWritePending());

  std::vector<uint8_t> received(sent.size());
  std::atomic<int> received_bytes{0};
  // The reader takes at most 8192 bytes at a time on its own thread, so the writer needs many
  // rounds of waiting and sending.
  std::thread reader([&] {
    size_t at = 0;
    while (at < received.size()) {
      uint32_t wait = 5000;
      const int n = pair.server->WaitReadable(&wait) == 1
                        ? pair.server->ReceiveRaw(
                              received.data() + at,
                              static_cast<int>(std::min<size_t>(8192, received.size() - at)))
                        : -1;
      // A closed connection or a real error ends the loop. EAGAIN only means that nothing was
      // there to read, so the loop waits again.
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) at += static_cast<size_t>(n);
    }
    received_bytes = static_cast<int>(at);
  });

  budget = 20000;
  // The answer is the full 1048576 bytes, including what went out before the first time-out, not
  // the size of the last piece.
  EXPECT_EQ(pair.client->WaitWrite(&budget), static_cast<int>(sent.size()));
  // The rest may drain within one millisecond of the clock once somebody reads.
  EXPECT_LE(budget, 20000u);
  EXPECT_GT(budget, 0u);
  EXPECT_FALSE(pair.client->IsWriting());
  // The buffer is filled by the other thread, so it may be compared only after the join.
  reader.join();
  EXPECT_EQ(received_bytes.load(), static_cast<int>(sent.size()));
  EXPECT_EQ(received, sent);
}

TEST(SocketWrite, WriteCompletedAtOnceIsReportedByTheNextWaitWithoutBlocking) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // Five bytes fit into the empty send buffer, so the write ends inside this call. Its result is
  // kept until WaitWrite collects it.
  ASSERT_TRUE(pair.client->Write(bytes, sizeof bytes));
  const kx::WaitHandle handle = pair.client->GetWriteEvent();
  EXPECT_TRUE(handle.signalled_now);
  EXPECT_FALSE(pair.client->IsWritePending());
  // With a time-out of 0 the answer is the index of the ready handle, which only signalled_now can
  // make ready here.
  EXPECT_EQ(kx::WaitAny(std::span(&handle, 1), nullptr, 0), 0);
  uint32_t budget = 0;
  // The budget is 0, so the result must come without any wait. Collecting it also ends the write,
  // which is why the next handle is idle.
  EXPECT_EQ(pair.client->WaitWrite(&budget), 5);
  // Nothing in progress: the handle never becomes ready.
  const kx::WaitHandle idle = pair.client->GetWriteEvent();
  EXPECT_FALSE(idle.signalled_now);
  EXPECT_EQ(kx::WaitAny(std::span(&idle, 1), nullptr, 0), kx::kWaitTimeout);

  // An empty piece may have a null pointer and adds nothing: 2 + 0 + 3 gives the 5 bytes reported
  // below.
  const WritePiece pieces[] = {{2, bytes}, {0, nullptr}, {3, bytes + 2}};
  ASSERT_TRUE(pair.client->GatherWrite(pieces));
  EXPECT_EQ(pair.client->WaitWrite(&budget), 5);
  uint8_t got[10] = {};
  budget = 2000;
  // Both writes arrive in order as one stream, so a single read of 10 bytes holds the same five
  // bytes twice.
  EXPECT_EQ(pair.server->ReceiveExact(got, 10, &budget), 10);
  EXPECT_EQ(std::memcmp(got, bytes, 5), 0);
  EXPECT_EQ(std::memcmp(got + 5, bytes, 5), 0);
}

TEST(SocketWrite, ClosedPeerFailsTheWriteWithoutKillingTheProcess) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  pair.server.reset();
  const std::vector<uint8_t> bytes(256 * 1024);
  uint32_t budget = 5000;
  int answer = 0;
  // The first sends after the peer has closed can still succeed, because the kernel learns of the
  // reset only after data has reached the other side. Hence the repeated tries.
  for (int i = 0; i < 20 && answer >= 0; ++i) {
    answer = pair.client->SendAll(bytes.data(), static_cast<int>(bytes.size()), &budget, false);
  }
  EXPECT_EQ(answer, -1);
  // The failure may show when the write is started or when it is waited for, and either is
  // accepted. Getting this far also shows that no SIGPIPE ended the process.
  EXPECT_FALSE(pair.client->Write(bytes.data(), 16) && pair.client->WaitWrite(&budget) >= 0);
}

TEST(SocketRead, ReadNeverReadsAtStart) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const uint8_t bytes[] = {9, 8, 7, 6};
  uint32_t budget = 2000;
  ASSERT_EQ(pair.server->SendAll(bytes, 4, &budget, false), 4);
  // The data must have arrived before the read is started. Otherwise an unsignalled handle would
  // not prove that starting the read leaves the bytes alone.
  ASSERT_EQ(pair.client->WaitReadable(&budget), 1);

  ASSERT_TRUE(pair.client->StartReadOwn(4));
  EXPECT_FALSE(pair.client->StartReadOwn(4));  // one read at a time
  const kx::WaitHandle handle = pair.client->GetReadEvent();
  EXPECT_FALSE(handle.signalled_now);
  EXPECT_EQ(handle.events & POLLIN, POLLIN);
  // The bytes are still in the socket, so the read's handle becomes ready.
  EXPECT_EQ(kx::WaitAny(std::span(&handle, 1), nullptr, 1000), 0);

  std::unique_ptr<uint8_t[]> out;
  // The read uses a buffer made by the socket, and WaitRead moves its ownership into out. The test
  // later gives it back through FreeBuffer.
  EXPECT_EQ(pair.client->WaitRead(&budget, &out, false), 4);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::memcmp(out.get(), bytes, 4), 0);
  pair.client->FreeBuffer(std::move(out));
  EXPECT_FALSE(pair.client->IsReading());
}

TEST(SocketRead, FillsTheLengthUnlessPartialIsAllowed) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  uint8_t got[6] = {};
  uint32_t budget = 2000;
  ASSERT_EQ(pair.server->SendAll(bytes, 3, &budget, false), 3);

  ASSERT_TRUE(pair.client->StartReadInto(got, 6));
  uint32_t short_budget = 100;
  // The time-out keeps both the read and the three bytes already stored, so the next three sent
  // complete the same read with an answer of 6.
  EXPECT_EQ(pair.client->WaitRead(&short_budget, nullptr, false), -2);  // 3 of 6 so far
  ASSERT_EQ(pair.server->SendAll(bytes + 3, 3, &budget, false), 3);
  // Starts as non-null so that the check for null below shows that WaitRead cleared it.
  std::unique_ptr<uint8_t[]> out = std::make_unique<uint8_t[]>(1);
  EXPECT_EQ(pair.client->WaitRead(&budget, &out, false), 6);
  EXPECT_EQ(out, nullptr);  // the caller's buffer is not handed out
  EXPECT_EQ(std::memcmp(got, bytes, 6), 0);

  ASSERT_EQ(pair.server->SendAll(bytes, 2, &budget, false), 2);
  ASSERT_TRUE(pair.client->StartReadInto(got, 6));
  // With partial reads allowed, the 2 bytes at hand end a read of 6.
  EXPECT_EQ(pair.client->WaitRead(&budget, nullptr, true), 2);

  // An owned buffer with nowhere to go fails the read.
  ASSERT_EQ(pair.server->SendAll(bytes, 2, &budget, false), 2);
  ASSERT_TRUE(pair.client->StartReadOwn(2));
  EXPECT_EQ(pair.client->WaitRead(&budget, nullptr, false), -1);
}

// A zero-length read watches for the end of the connection. Data or a close both end it with -1,
// and while nothing happens it answers -2 and stays pending.
TEST(SocketRead, ZeroLengthReadEndsWhenThePeerClosesAndConsumesNothing) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  uint32_t budget = 2000;

  const uint8_t bytes[] = {5, 6};
  ASSERT_EQ(pair.server->SendAll(bytes, 2, &budget, false), 2);
  ASSERT_TRUE(pair.client->StartReadOwn(0));
  EXPECT_EQ(pair.client->GetReadEvent().events & POLLRDHUP, POLLRDHUP);
  EXPECT_EQ(pair.client->WaitRead(&budget, nullptr, false), -1);
  uint8_t got[2] = {};
  // The two bytes that ended the zero-length read are still queued. Taking them also empties the
  // socket, so the next zero-length read has something to wait for.
  EXPECT_EQ(pair.client->ReceiveExact(got, 2, &budget), 2);  // still there
  EXPECT_EQ(got[1], 6);

  ASSERT_TRUE(pair.client->StartReadOwn(0));
  uint32_t none = 0;
  EXPECT_EQ(pair.client->WaitRead(&none, nullptr, false), -2);
  pair.server.reset();
  budget = 2000;
  EXPECT_EQ(pair.client->WaitRead(&budget, nullptr, false), -1);
  // Budget left over shows that the close ended the wait and not the time limit.
  EXPECT_GT(budget, 0u);
}

TEST(SocketRead, ReceiveExactFailsWhenThePeerClosesHalfWay) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const uint8_t bytes[] = {1, 2, 3};
  uint32_t budget = 2000;
  ASSERT_EQ(pair.server->SendAll(bytes, 3, &budget, false), 3);
  pair.server.reset();
  uint8_t got[8];
  // Three of the eight bytes did arrive, but a close before the full length is reported as
  // failure, not as a count of 3.
  EXPECT_EQ(pair.client->ReceiveExact(got, 8, &budget), -1);
}

TEST(SocketConnect, RecordsBothEndsAndTheTarget) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const std::string port = pair.listener->LocalPort();
  EXPECT_EQ(pair.listener->GetState(), kSocketStateListening);
  EXPECT_EQ(pair.listener->BoundAddress(), "127.0.0.1");

  EXPECT_EQ(pair.client->GetState(), kSocketStateConnected);
  EXPECT_EQ(pair.client->GetOrigin(), kSocketOriginConnected);
  EXPECT_EQ(pair.client->TargetAddress(), "127.0.0.1");
  EXPECT_EQ(pair.client->TargetPort(), port);
  EXPECT_EQ(pair.client->PeerPort(), port);
  EXPECT_EQ(pair.client->LocalAddress(), "127.0.0.1");

  EXPECT_EQ(pair.server->GetOrigin(), kSocketOriginAccepted);
  // The two ends mirror each other: the peer port of the accepted socket is the client's own port,
  // while its bound address and port are those of the listener.
  EXPECT_EQ(pair.server->PeerPort(), pair.client->LocalPort());
  EXPECT_EQ(pair.server->BoundAddress(), "127.0.0.1");
  EXPECT_EQ(pair.server->BoundPort(), pair.listener->BoundPort());

  // A connected socket is not connected again; an accepting one must be empty.
  uint32_t budget = 100;
  // The refusal here comes from the state of the socket: it is already connected, and Accept
  // refuses it likewise because it must be given an empty one.
  EXPECT_FALSE(pair.client->Connect("127.0.0.1", 1, &budget, false));
  EXPECT_EQ(pair.client->Accept(*pair.listener, &budget, false), -1);

  // Closing returns the socket to its empty state, with no connection state and a handle of -1.
  pair.client->Close();
  EXPECT_EQ(pair.client->GetState(), kSocketStateNone);
  EXPECT_EQ(pair.client->GetHandle(), -1);
}

TEST(SocketConnect, ClosedPortRetriesUntilTheBudgetIsUsed) {
  uint16_t port = 0;
  // This socket has to live through the whole test. It holds the port, so no other program can
  // start listening there.
  auto closed = testing::BindClosedPort(&port);
  ASSERT_TRUE(closed);
  TcpSocket client;
  uint32_t budget = 600;
  const auto start = SteadyClock::now();
  EXPECT_FALSE(client.Connect("127.0.0.1", port, &budget, false));
  const int64_t took = MsSince(start);
  // A refusal on loopback comes back at once, so using nearly all of the 600 ms shows that Connect
  // kept trying.
  EXPECT_GE(took, 550);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(budget, 0u);
  // The error of the last refused try is kept even though it was the budget that ended the call.
  EXPECT_EQ(client.LastWriteError(), ECONNREFUSED);
}

TEST(SocketListen, PortCanBeListenedOnAgainAfterConnectionsClosed) {
  uint16_t port = 0;
  {
    LoopbackPair pair = MakeLoopbackPair();
    ASSERT_TRUE(pair.server);
    port = testing::PortOf(*pair.listener);
    pair.server.reset();  // the accepted side closes first and keeps TIME_WAIT
    uint8_t byte;
    uint32_t budget = 2000;
    // Waiting for the end of the stream makes sure the server's close has reached the client
    // before the client closes, so the server side is the one left in TIME_WAIT on the listening
    // port.
    EXPECT_EQ(pair.client->ReceiveExact(&byte, 1, &budget), -1);
  }
  TcpSocket listener;
  EXPECT_TRUE(listener.Listen("127.0.0.1", port, 0, false));
}

// The answer is an index into the given list, so a socket listed twice must be reported at its
// first place. The byte sent to b is not read, so b stays readable through all rows, while a stays
// silent.
TEST(WaitAnyReadable, DuplicateHandleAnswersItsFirstListing) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  const uint8_t byte = 1;
  uint32_t budget = 2000;
  ASSERT_EQ(pair.server->SendAll(&byte, 1, &budget, false), 1);
  LoopbackPair other = MakeLoopbackPair();
  ASSERT_TRUE(other.server);

  Socket* const a = other.client.get();
  Socket* const b = pair.client.get();
  struct Case {
    const char* name;
    std::vector<Socket*> sockets;
    int answer;
  };
  // Bad lists answer -1 rather than the -2 of a time-out: an empty one, one of 129 entries, and
  // one with a null entry, even though the socket before the null is readable.
  const Case cases[] = {
      {"readable listed twice after another", {a, b, b}, 1},
      {"readable listed first and last", {b, a, b}, 0},
      {"only the silent one", {a, a}, -2},
      {"none", {}, -1},
      {"more than 128", std::vector<Socket*>(129, a), -1},
      {"a null entry", {b, nullptr}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t wait = 50;
    EXPECT_EQ(WaitAnyReadable(c.sockets, &wait), c.answer);
  }
  // A listener with a connection waiting is readable too.
  TcpSocket late;
  budget = 2000;
  // Nobody accepts this connection, so it stays queued and keeps the listener readable at index 1.
  ASSERT_TRUE(late.Connect("127.0.0.1", testing::PortOf(*other.listener), &budget, false));
  Socket* const listeners[] = {a, other.listener.get()};
  EXPECT_EQ(WaitAnyReadable(listeners, &budget), 1);
}

TEST(SocketBuffers, SizesAreCheckedAndAppliedOnlyWhenConnected) {
  TcpSocket idle;
  struct Case {
    int send_bytes;
    int receive_bytes;
    bool accepted;
  };
  // Each size may run from -1 to 1048576, both included. One bad value refuses the pair even when
  // the other is fine, as in 65536 with 1048577.
  const Case cases[] = {{-1, -1, true},      {0, 0, true},   {1048576, 1048576, true},
                        {1048577, 0, false}, {0, -2, false}, {65536, 1048577, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.send_bytes) + "/" + std::to_string(c.receive_bytes));
    EXPECT_EQ(idle.SetBufferSizes(c.send_bytes, c.receive_bytes), c.accepted);
  }
  EXPECT_FALSE(idle.ClearReceiveBuffer());  // not connected

  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  // The -1 for the receive side does not count as a size of 0, since the first ClearReceiveBuffer
  // still has something to change and only the second one fails.
  EXPECT_TRUE(pair.client->SetBufferSizes(65536, -1));
  EXPECT_TRUE(pair.client->ClearReceiveBuffer());
  EXPECT_FALSE(pair.client->ClearReceiveBuffer());  // already 0
  EXPECT_TRUE(pair.client->ClearSendBuffer());
}

}  // namespace
}  // namespace morvelta
