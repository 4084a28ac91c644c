// CloseSocketHandle from another thread must wake every blocking call on the socket. A real
// thread wake-up is the thing checked, so these tests use real time.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/net/socket/wait_any_readable.h"
#include "loopback_pair.h"

namespace morvelta {
namespace {

using testing::LoopbackPair;
using testing::MakeLoopbackPair;
using SteadyClock = std::chrono::steady_clock;

// Far longer than kWakeBound, so a call that merely ran out of budget cannot pass for one that was
// woken.
constexpr uint32_t kLongBudgetMs = 10000;
constexpr auto kLetItBlock = std::chrono::milliseconds(50);
constexpr auto kWakeBound = std::chrono::milliseconds(100);

// One prepared case: the socket to cancel, the call to run on the second thread, and the answer
// that call must give once cancelled. That is -1 for most calls and 0 for Connect, whose false is
// mapped to a number.
struct Blocked {
  Socket* cancel_target;
  std::function<int()> call;
  int failure;
};

// What the cases need to stay alive while a call blocks.
struct Scene {
  LoopbackPair pair;
  // The cases keep raw pointers to these sockets. Holding them through unique_ptr keeps the
  // objects in place when the vector grows.
  std::vector<std::unique_ptr<TcpSocket>> extra;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4 << 20);
  uint32_t budget = kLongBudgetMs;
};

// Fills the sender's buffer and the unread peer's buffer, until a raw send takes nothing. The loop
// relies on SendRaw returning instead of waiting when there is no room.
void FillSendPath(Socket& socket) {
  const int small = 4096;
  ::setsockopt(socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> chunk(65536);
  while (socket.SendRaw(chunk.data(), static_cast<int>(chunk.size())) > 0) {
  }
}

// A listener whose accept queue is full, so that a further connect waits for an answer.
TcpSocket* ListenerWithFullBacklog(Scene& scene) {
  scene.extra.push_back(testing::ListenOnLoopback(1));
  TcpSocket* listener = scene.extra.back().get();
  if (listener == nullptr) return nullptr;
  // Each filler connects without being accepted and so takes a place in the queue. The first that
  // cannot connect within 300 ms shows that the queue is full.
  for (int i = 0; i < 16; ++i) {
    auto filler = std::make_unique<TcpSocket>();
    uint32_t budget = 300;
    const bool connected = filler->Connect("127.0.0.1", testing::PortOf(*listener), &budget, false);
    // The filler is stored before the result is looked at, so the failed one stays alive as well
    // and the queue stays as it is.
    scene.extra.push_back(std::move(filler));
    if (!connected) return listener;
  }
  // All 16 connected, so the queue never filled and the case cannot be set up.
  return nullptr;
}

// For each row the preparation runs on the test thread, and only the call itself runs on a second
// thread. The test thread then cancels the target and checks the answer and the time it took.
TEST(SocketCancel, CloseSocketHandleWakesEveryBlockingCall) {
  struct Case {
    const char* name;
    std::function<Blocked(Scene&)> make;
  };
  const Case cases[] = {
      {"WaitRead",
       [](Scene& s) {
         EXPECT_TRUE(s.pair.client->StartReadInto(s.buffer.data(), 4));
         return Blocked{s.pair.client.get(),
                        [&s] { return s.pair.client->WaitRead(&s.budget, nullptr, false); }, -1};
       }},
      {"zero-length WaitRead",
       [](Scene& s) {
         EXPECT_TRUE(s.pair.client->StartReadOwn(0));
         return Blocked{s.pair.client.get(),
                        [&s] { return s.pair.client->WaitRead(&s.budget, nullptr, false); }, -1};
       }},
      {"ReceiveExact",
       [](Scene& s) {
         return Blocked{s.pair.client.get(),
                        [&s] { return s.pair.client->ReceiveExact(s.buffer.data(), 4, &s.budget); },
                        -1};
       }},
      {"WaitReadable",
       [](Scene& s) {
         return Blocked{s.pair.client.get(),
                        [&s] { return s.pair.client->WaitReadable(&s.budget); }, -1};
       }},
      {"WaitAnyReadable",
       [](Scene& s) {
         // The cancelled socket is the second of the two watched, so a wait that noticed only its
         // first entry would fail here.
         return Blocked{s.pair.server.get(),
                        [&s] {
                          Socket* sockets[] = {s.pair.client.get(), s.pair.server.get()};
                          return WaitAnyReadable(sockets, &s.budget);
                        },
                        -1};
       }},
      {"Accept",
       [](Scene& s) {
         s.extra.push_back(std::make_unique<TcpSocket>());
         TcpSocket* accepting = s.extra.back().get();
         // The listener is cancelled here, not the empty socket that is to take the connection.
         return Blocked{
             s.pair.listener.get(),
             [&s, accepting] { return accepting->Accept(*s.pair.listener, &s.budget, false); }, -1};
       }},
      {"WaitWrite against a full path",
       [](Scene& s) {
         FillSendPath(*s.pair.client);
         // Write only starts the transfer and reports true although the path is full; WaitWrite is
         // the call that blocks.
         EXPECT_TRUE(s.pair.client->Write(s.buffer.data(), static_cast<int>(s.buffer.size())));
         return Blocked{s.pair.client.get(), [&s] { return s.pair.client->WaitWrite(&s.budget); },
                        -1};
       }},
      {"SendAll against a full path",
       [](Scene& s) {
         FillSendPath(*s.pair.client);
         return Blocked{s.pair.client.get(),
                        [&s] {
                          return s.pair.client->SendAll(
                              s.buffer.data(), static_cast<int>(s.buffer.size()), &s.budget, false);
                        },
                        -1};
       }},
      {"Connect pausing between refused tries",
       [](Scene& s) {
         // A refused connect fails at once and is tried again until the budget ends, so the cancel
         // has to interrupt the pause between tries. The bound socket stays in the scene to keep
         // the port reserved.
         uint16_t port = 0;
         s.extra.push_back(testing::BindClosedPort(&port));
         s.extra.push_back(std::make_unique<TcpSocket>());
         TcpSocket* client = s.extra.back().get();
         return Blocked{client,
                        [&s, client, port] {
                          return client->Connect("127.0.0.1", port, &s.budget, false) ? 1 : 0;
                        },
                        0};
       }},
      {"Connect waiting for a full listener",
       [](Scene& s) {
         TcpSocket* listener = ListenerWithFullBacklog(s);
         EXPECT_NE(listener, nullptr);
         // The EXPECT above does not stop the lambda, so a substitute port avoids dereferencing a
         // null listener.
         const uint16_t port = listener != nullptr ? testing::PortOf(*listener) : 1;
         s.extra.push_back(std::make_unique<TcpSocket>());
         TcpSocket* client = s.extra.back().get();
         return Blocked{client,
                        [&s, client, port] {
                          return client->Connect("127.0.0.1", port, &s.budget, false) ? 1 : 0;
                        },
                        0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets new sockets because a cancel stays in force on its socket. The scene outlives
    // the thread, which is joined before the end of the loop body, so the references held by the
    // call remain valid.
    Scene scene;
    scene.pair = MakeLoopbackPair();
    ASSERT_TRUE(scene.pair.server);
    Blocked blocked = c.make(scene);

    std::atomic<bool> entered{false};
    // These two are plain variables: the thread writes them and the test reads them only after
    // join, which orders the accesses.
    int answer = 0;
    SteadyClock::time_point returned;
    std::thread caller([&] {
      entered = true;
      answer = blocked.call();
      returned = SteadyClock::now();
    });
    while (!entered) std::this_thread::yield();
    // The flag is set just before the call, so this pause gives the thread time to really block
    // inside it.
    std::this_thread::sleep_for(kLetItBlock);
    // Taken before the cancel, so the measured time includes the cancel itself, and a call that
    // returned earlier fails the order check below.
    const auto cancelled = SteadyClock::now();
    CloseSocketHandle(*blocked.cancel_target);
    caller.join();

    EXPECT_EQ(answer, blocked.failure);
    EXPECT_GE(returned, cancelled) << "returned before the cancel";
    EXPECT_LT(returned - cancelled, kWakeBound);
    EXPECT_TRUE(blocked.cancel_target->IsCancelled());
  }
}

// The cancel is remembered by the socket, so later calls fail without waiting. All of them
// together must stay within kWakeBound, although the budget would allow ten seconds.
TEST(SocketCancel, CancelBeforeTheCallFailsItAtOnce) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.server);
  CloseSocketHandle(*pair.client);
  CloseSocketHandle(*pair.client);  // twice is harmless
  uint32_t budget = kLongBudgetMs;
  uint8_t byte = 0;
  const auto start = SteadyClock::now();
  EXPECT_EQ(pair.client->WaitReadable(&budget), -1);
  EXPECT_EQ(pair.client->ReceiveExact(&byte, 1, &budget), -1);
  EXPECT_EQ(pair.client->SendAll(&byte, 1, &budget, false), -1);
  EXPECT_FALSE(pair.client->Write(&byte, 1));

  TcpSocket fresh;
  CloseSocketHandle(fresh);  // before it has a descriptor
  // The listener is still open and would accept, so only the earlier cancel can make this connect
  // fail.
  EXPECT_FALSE(fresh.Connect("127.0.0.1", testing::PortOf(*pair.listener), &budget, false));
  EXPECT_LT(SteadyClock::now() - start, kWakeBound);
  // The owner still closes the descriptor.
  EXPECT_GE(pair.client->GetHandle(), 0);
}

}  // namespace
}  // namespace morvelta
