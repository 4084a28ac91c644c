// The mailbox the engine posts to: messages from other threads reach TKXCore on the main
// thread in order, also inside nested event loops and modal dialogs opened from queued calls
// (with the glib dispatcher and without: the program also runs as tkxcore_tests.noglib), and
// every text the engine hands over is freed wherever its message ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "client/components/core/host_mailbox.h"
#include "platform/sys/thread_queue.h"
#include "tests/client/core/core_fixture.h"

namespace brisvane::testing {
namespace {

using Access = TKXCoreTestAccess;

// Real waits only for the main loop to run what is queued; they end as soon as it did.
constexpr int kWaitMs = 10000;

constexpr uint32_t kOnlineIdle = KXS_ONLINE | KXS_LOGGEDIN;

bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

char* MallocText(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

class CoreMailbox : public CoreFixture {};

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// A post wakes the notifier after it let go of the queue, so a wake-up can come for a message
// that was taken already; the mailbox clears it instead of being woken again and again.
TEST(HostMailboxTest, AWakeUpForATakenMessageIsCleared) {
  int handled = 0;
  HostMailbox mailbox([&](const HostMessage&) { ++handled; });
  mailbox.window()->post(mailbox.window()->user, WM_KX_EVENT, 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return handled == 1; }));
  // The late signal of that post, through a second write end of the queue's pipe.
  const int signal =
      ::open(("/proc/self/fd/" + std::to_string(mailbox.descriptor())).c_str(), O_WRONLY);
  ASSERT_GE(signal, 0);
  const char one = 1;
  ASSERT_EQ(::write(signal, &one, 1), 1);
  ::close(signal);
  ASSERT_TRUE(Readable(mailbox.descriptor()));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(Readable(mailbox.descriptor()));
  EXPECT_EQ(handled, 1);
  mailbox.window()->post(mailbox.window()->user, WM_KX_EVENT, 2, 0);
  EXPECT_TRUE(WaitUntil([&] { return handled == 2; }));
}

TEST_F(CoreMailbox, TheConferenceIsUpBeforeItsMediaAreReported) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  Access::SetState(*core_, csCalling);
  Access::SetRemembered(*core_, kOnlineIdle);
  engine_.other_user = "bob";
  bool owner = false;
  bool handshake = false;
  core_->OnModeChange = [&](TKXCore& sender, TKXTransition transition) {
    events_.push_back("Mode(" + std::to_string(transition) + ")");
    owner = sender.IsOwner();
    handshake = sender.HandShakeSuccess();
  };
  std::thread engine_thread([&] {
    engine_.Post(WM_KX_EVENT, kOnlineIdle | KXS_CONFERENCE | KXE_JOINED_AS_OWNER, 0);
    engine_.Post(WM_KX_MEDIA, KXM_MEDIA_CONNECTED, 0);
  });
  engine_thread.join();
  ASSERT_TRUE(WaitUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, (std::vector<std::string>{"Mode(7)"}));
  EXPECT_TRUE(owner);
  EXPECT_TRUE(handshake);
  EXPECT_EQ(core_->ConferencePeer(), "bob");
}

// Messages posted before a nested loop starts reach the core inside it, in order: a modal
// dialog must see a call give up while it asks the user.
TEST_F(CoreMailbox, NestedLoopsAndDialogsKeepReceivingInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  engine_.account_word = 0x3F1;
  struct Nesting {
    const char* name;
    std::function<void(const std::function<bool()>& done)> run;
  };
  const Nesting nestings[] = {
      {"event loop",
       [](const std::function<bool()>& done) {
         QEventLoop loop;
         QTimer check;
         QObject::connect(&check, &QTimer::timeout, [&] {
           if (done()) loop.quit();
         });
         check.start(5);
         QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
         loop.exec();
       }},
      {"modal dialog",
       [](const std::function<bool()>& done) {
         QDialog dialog;
         QTimer check;
         QObject::connect(&check, &QTimer::timeout, [&] {
           if (done()) dialog.done(0);
         });
         check.start(5);
         QTimer::singleShot(kWaitMs, &dialog, [&] { dialog.done(1); });
         dialog.exec();
       }},
  };
  for (const Nesting& nesting : nestings) {
    SCOPED_TRACE(nesting.name);
    events_.clear();
    Access::SetState(*core_, csOffline);
    Access::SetRemembered(*core_, 0);
    bool nested = false;
    std::vector<bool> inside;
    core_->OnModeChange = [&](TKXCore&, TKXTransition transition) {
      events_.push_back("Mode(" + std::to_string(transition) + ")");
      inside.push_back(nested);
    };
    bool finished = false;
    // As a form opens its dialogs: from a queued call, after the engine has posted.
    QTimer::singleShot(0, [&] {
      std::thread([&] {
        engine_.Post(WM_KX_EVENT, KXS_ONLINE | KXE_LOGIN_STATE, 0);
        engine_.Post(WM_KX_EVENT, kOnlineIdle | KXE_LOGIN_STATE, 0);
        engine_.Post(WM_KX_EVENT, KXS_ONLINE | KXE_LOGIN_STATE, 0);
        engine_.Post(WM_KX_EVENT, 0, 0);
      }).join();
      nested = true;
      nesting.run([&] { return events_.size() == 4; });
      nested = false;
      finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 2 * kWaitMs));
    EXPECT_EQ(events_, (std::vector<std::string>{"Mode(1)", "Mode(3)", "Mode(4)", "Mode(2)"}));
    EXPECT_EQ(inside, std::vector<bool>(events_.size(), true));
  }
}

// A handler that throws does not take the event loop down; the next message is decoded.
TEST_F(CoreMailbox, AnExceptionInAHandlerStaysInTheCore) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  core_->OnModeChange = [&](TKXCore&, TKXTransition transition) {
    events_.push_back("Mode(" + std::to_string(transition) + ")");
    if (transition == trConnected) throw std::runtime_error("a form failed");
  };
  engine_.Post(WM_KX_EVENT, KXS_ONLINE | KXE_LOGIN_STATE, 0);
  engine_.Post(WM_KX_EVENT, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"Mode(1)", "Mode(2)"}));
}

TEST_F(CoreMailbox, AStreamNameReachesTheListenersAsText) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  RecordingListener listener(events_);
  core_->RegisterClient(&listener);
  ASSERT_TRUE(engine_.PostStreamEnded("bob>"));
  ASSERT_TRUE(WaitUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, (std::vector<std::string>{"StreamClosed(bob>)"}));
  core_->UnregisterClient(&listener);
}

// Texts the engine hands over are freed however their messages end; the leak check of the
// sanitizer build finds any that is not, and an access after the free.
TEST_F(CoreMailbox, EveryTextIsFreed) {
  std::vector<HostMessage> seen;
  auto mailbox =
      std::make_unique<HostMailbox>([&](const HostMessage& message) { seen.push_back(message); });
  const KXWindow window = *mailbox->window();

  // Delivered: the handler gets a copy.
  window.post(window.user, WM_KX_MEDIA, KXM_STREAM_ENDED,
              reinterpret_cast<intptr_t>(MallocText("carol>")));
  ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].text, "carol>");
  EXPECT_NE(seen[0].lparam, 0);

  // Refused by a full queue.
  for (size_t i = 0; i < kx::kMaxQueuedMessages; ++i) window.post(window.user, WM_KX_EVENT, i, 0);
  EXPECT_EQ(mailbox->pending(), kx::kMaxQueuedMessages);
  window.post(window.user, WM_KX_MEDIA, KXM_STREAM_ENDED,
              reinterpret_cast<intptr_t>(MallocText("refused>")));
  EXPECT_EQ(mailbox->pending(), kx::kMaxQueuedMessages);

  // Queued when the mailbox goes.
  seen.clear();
  mailbox.reset();
  EXPECT_TRUE(seen.empty());

  // Posted after the mailbox is gone: its id names no queue any more.
  window.post(window.user, WM_KX_MEDIA, KXM_STREAM_ENDED,
              reinterpret_cast<intptr_t>(MallocText("late>")));
}

TEST_F(CoreMailbox, TextsQueuedWhenTheMailboxDiesAreFreed) {
  std::vector<HostMessage> seen;
  auto mailbox =
      std::make_unique<HostMailbox>([&](const HostMessage& message) { seen.push_back(message); });
  const KXWindow window = *mailbox->window();
  for (const char* name : {"a>", "b>", "c>"}) {
    window.post(window.user, WM_KX_MEDIA, KXM_STREAM_ENDED,
                reinterpret_cast<intptr_t>(MallocText(name)));
  }
  EXPECT_EQ(mailbox->pending(), 3u);
  mailbox.reset();
  EXPECT_TRUE(seen.empty());
}

// While closing the core ignores the engine's messages; their texts are freed all the same.
TEST_F(CoreMailbox, TextsArrivingWhileClosingAreFreed) {
  ASSERT_NO_FATAL_FAILURE(StartCore());
  RecordingListener listener(events_);
  core_->RegisterClient(&listener);
  core_->SetClosing(true);
  ASSERT_TRUE(engine_.PostStreamEnded("bob>"));
  engine_.Post(WM_KX_EVENT, KXS_ONLINE | KXE_LOGIN_STATE, 0);
  ASSERT_TRUE(WaitUntil([&] { return Access::PendingMessages(*core_) == 0; }));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(core_->State(), csOffline);
  core_->UnregisterClient(&listener);
}

}  // namespace
}  // namespace brisvane::testing
