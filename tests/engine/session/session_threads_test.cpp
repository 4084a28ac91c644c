// The session thread with callers on other threads: exports and node commands while envelopes
// stream in, a call made from inside the host window's post, calls that meet a switch, and
// calls waiting when the session stops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/servers/server_list.h"
#include "engine/session/session_call.h"
#include "engine/session/session_constants.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

// Polls `done` until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Opens once; every waiter passes from then on.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class SessionThreadsTest : public SessionTest {
 protected:
  void StartConnected() {
    SetServer(kServerId, "127.0.0.1", "5050");
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
    ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
    home_ = "TEST:1";
    own_name_ = transport_.OwnName();
    ASSERT_FALSE(own_name_.empty());
  }

  bool PostEnvelope(uint32_t number, int kind, const std::string& service,
                    const std::vector<uint8_t>& body) {
    kx::Message message = MakeEnvelopeMessage(number, kind, home_, own_name_, service, body);
    return kx::PostThreadMessage(session_->thread_id(), message);
  }

  size_t CountCode(uint32_t code) const {
    size_t count = 0;
    for (const uint32_t word : host_.Words()) count += (word & 0xFFFF) == code ? 1 : 0;
    return count;
  }

  std::string home_;
  std::string own_name_;
};

TEST_F(SessionThreadsTest, ExportsWhileEnvelopesStreamIn) {
  StartConnected();
  constexpr int kEnvelopes = 400;
  const std::vector<uint8_t> ping = Body({{kKeyMethod, std::string("Ping")}});
  std::atomic<int> posted{0};
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int i = 0; i < kEnvelopes; ++i) {
      if (PostEnvelope(kMsgPing, kEnvelopeKindRequest, kServicePing, ping)) ++posted;
      if (i % 50 == 0) {
        // Logins come and go meanwhile: the readers see whole names, never torn ones.
        const std::string user = i % 100 == 0 ? "alice" : "bob";
        PostEnvelope(kMsgLogin, kEnvelopeKindReply, kServiceLogin,
                     Body({{kKeyMethod, std::string(kMethodUserLoggedin)},
                           {kKeyResult, 0},
                           {kKeyUserName, user},
                           {kKeyDisplayName, user + "'s display"},
                           {kKeyRights, user == "alice" ? 0x3F1 : 0x3F2},
                           {kKeyAutoLogin, true}}));
      }
    }
    feeding = false;
  });

  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      int round = 0;
      while (feeding.load() || round < 20) {
        ++round;
        char user[kNameBufferBytes];
        char display[kNameBufferBytes];
        const int rights = session_->GetMyName(user, display, nullptr);
        const std::string name(user);
        if (!(name.empty() || (name == "alice" && rights == 0x3F1) ||
              (name == "bob" && rights == 0x3F2)) ||
            (!name.empty() && std::string(display) != name + "'s display")) {
          ++failures;
        }
        if (session_->GetAutoLogin() < -1) ++failures;
        (void)session_->status_word();
        kx::Variant value = kx::Variant::I4(64 + t);
        if (session_->Process(kOpSet, "InputBandwidth", &value) != kNodeDone) ++failures;
        value = kx::Variant();
        if (session_->Process(kOpGet, "InputBandwidth", &value) != kNodeDone) ++failures;
        MediaFormat format;
        if (session_->SetClientCaps(format) != 0) ++failures;
        MediaFormat out;
        if (session_->NegotiateMediaFormat("nobody", &out) != -2) ++failures;
      }
    });
  }
  feeder.join();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(posted.load(), 0);
  // Every ping request that reached the queue was handled and reported, in order with the rest.
  EXPECT_TRUE(WaitUntil([&] { return CountCode(KXE_PING_ANSWER) == static_cast<size_t>(posted); }))
      << CountCode(KXE_PING_ANSWER) << " of " << posted.load();
}

// The program may call an export from inside its window's post, which the session thread
// makes: the call runs there and then, or the session would wait for itself.
TEST_F(SessionThreadsTest, ACallFromInsideThePostRunsInline) {
  std::atomic<int> inline_result{-100};
  std::atomic<bool> on_session_thread{false};
  BrokerSession* session = nullptr;
  host_.SetReaction([&](const RecordingHost::Post& post) {
    if (post.msg != WM_KX_EVENT || (post.wparam & 0xFFFF) != KXE_NOANSWER) return;
    on_session_thread = SessionCall::OnThread(session->thread_id());
    kx::Variant value;
    inline_result =
        session->Process(kOpGet, "InputBandwidth", &value) == kNodeDone ? value.i4() : -1;
  });
  SetServer(kServerId, "127.0.0.1", "5050");
  root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
  session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
  session = session_.get();
  ASSERT_EQ(session_->Start(host_.window(), ""), 0);
  ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
  EXPECT_TRUE(on_session_thread.load());
  EXPECT_EQ(inline_result.load(), 512);
  host_.SetReaction(nullptr);
}

// What arrives while the server changes: what the old connection delivered is dropped, what
// the new one brings (the answer to its first status check, say) is kept, and calls run once
// the change is over.
TEST_F(SessionThreadsTest, ASwitchDropsTheOldConnectionsEnvelopesAndKeepsCalls) {
  StartConnected();
  std::thread caller;
  std::atomic<int> answer{-100};
  const std::vector<uint8_t> ping = Body({{kKeyMethod, std::string("Ping")}});
  transport_.SetStopHook([&] {
    // The old transport's last deliveries, and a caller meanwhile.
    PostEnvelope(kMsgPing, kEnvelopeKindRequest, kServicePing, ping);
    const int waiting = SessionCall::WaitingCalls();
    caller = std::thread([&] {
      kx::Variant value;
      answer = session_->Process(kOpGet, "InputBandwidth", &value) == kNodeDone ? value.i4() : -1;
    });
    ASSERT_TRUE(WaitUntil([&] { return SessionCall::WaitingCalls() == waiting + 1; }));
  });
  transport_.SetStartHook([&] {
    // The new connection's first delivery.
    transport_.SetStopHook(nullptr);
    PostEnvelope(kMsgLogin, kEnvelopeKindReply, kServiceLogin,
                 Body({{kKeyMethod, std::string(kMethodUserLoggedin)}, {kKeyResult, 2}}));
  });
  host_.Clear();
  EXPECT_EQ(session_->SetCurrentServer(kServerId), 0);
  transport_.SetStartHook(nullptr);
  caller.join();
  EXPECT_EQ(answer.load(), 512);
  EXPECT_TRUE(WaitUntil([&] { return CountCode(KXE_LOGIN_STATE) == 1; }));
  EXPECT_EQ(CountCode(KXE_PING_ANSWER), 0u);
  EXPECT_EQ(CountCode(KXE_NOANSWER), 1u);
}

// A call waiting when the session stops is answered with its failure value, and later calls at
// once.
TEST_F(SessionThreadsTest, StoppingWhileACallWaitsAnswersItsFailureValue) {
  StartConnected();
  Gate entered;
  Gate release;
  host_.SetReaction([&](const RecordingHost::Post& post) {
    if ((post.wparam & 0xFFFF) != KXE_PING_ANSWER) return;
    entered.Open();
    release.Wait();
  });
  ASSERT_TRUE(PostEnvelope(kMsgPing, kEnvelopeKindRequest, kServicePing,
                           Body({{kKeyMethod, std::string("Ping")}})));
  ASSERT_TRUE(entered.Wait());

  std::atomic<int> waiting_result{-100};
  std::thread waiter([&] { waiting_result = session_->SetCurrentServer(kServerId); });
  ASSERT_TRUE(WaitUntil([] { return SessionCall::WaitingCalls() == 1; }));
  std::thread stopper([&] { session_->StopAndJoin(); });
  ASSERT_TRUE(WaitUntil([&] { return session_->stop_event().IsSet(); }));
  release.Open();
  stopper.join();
  waiter.join();
  EXPECT_EQ(waiting_result.load(), BrokerSession::kSetServerFailed);
  host_.SetReaction(nullptr);

  EXPECT_EQ(session_->SetCurrentServer(kServerId), BrokerSession::kSetServerFailed);
  kx::Variant value;
  EXPECT_EQ(session_->Process(kOpGet, "InputBandwidth", &value), BrokerSession::kCommandFailed);
  EXPECT_EQ(session_->SetClientCaps(MediaFormat()), KXE_BUSY);
  MediaFormat out;
  EXPECT_EQ(session_->NegotiateMediaFormat("anyone", &out), -1);
  EXPECT_EQ(session_->StartNetworkTest(nullptr), 4);
  // The readers need no thread.
  EXPECT_EQ(session_->GetAutoLogin(), kAutoLoginUnknown);
  // The stop took the transport down.
  EXPECT_FALSE(transport_.running());
}

}  // namespace
}  // namespace morvelta::testing
