// The credential question crosses threads: a network thread asks and blocks, the
// program's main thread answers. These tests run a real thread on each side.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/core/servers/proxy_dialog.h"
#include "morvelta/morvelta.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Stands in for the program's main window: each post hands the request to the window's
// own thread, which may answer it like the credential dialog does.
class TestWindow {
 public:
  // answer < 0: never answer.
  TestWindow(ProxyDialog& dialog, int answer, const char* user, const char* password)
      : dialog_(dialog), answer_(answer), user_(user), password_(password) {
    window_.post = &TestWindow::Post;
    window_.user = this;
    // Started last, once the window is filled in, because Run uses the other members at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~TestWindow() {
    {
      // The flag is set under the mutex so that Run cannot miss it between testing its condition
      // and going to sleep. The join must follow, since destroying a running std::thread ends the
      // program.
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  const KXWindow* window() const { return &window_; }

  // Waits for the first post and gives what it carried.
  const KXProxyAuthRequest* WaitForPost() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count, not the wakeup, is tested, so a post made before this call is seen too and
    // returns at once.
    wake_.wait(lock, [this] { return posts_ > 0; });
    return last_;
  }

  uint32_t last_msg() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msg_;
  }
  std::string seen_user() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_user_;
  }
  std::string seen_password() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_password_;
  }

 private:
  // Runs on the thread that asks. It only notes the request and wakes the window's thread, because
  // answering from here would not exercise the crossing between threads.
  static void Post(void* user, uint32_t msg, uintptr_t, intptr_t lparam) {
    auto* self = static_cast<TestWindow*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->msg_ = msg;
      self->last_ = reinterpret_cast<KXProxyAuthRequest*>(lparam);
      ++self->posts_;
    }
    self->wake_.notify_all();
  }

  void Run() {
    int handled = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // A post may arrive while the lock is released around End. Comparing counts finds it on the
      // next pass, where a bare notification would be lost.
      wake_.wait(lock, [&] { return closing_ || posts_ > handled; });
      if (closing_) return;
      handled = posts_;
      // The post still counts as handled, so a window that never answers goes back to sleep
      // instead of spinning.
      if (answer_ < 0) continue;
      KXProxyAuthRequest* request = last_;
      // The offered texts are saved before the answer overwrites them in the same buffers.
      seen_user_ = request->user;
      seen_password_ = request->password;
      std::snprintf(request->user, request->user_size, "%s", user_);
      std::snprintf(request->password, request->password_size, "%s", password_);
      // The mutex is not held across End, so the asking thread is free to post again or read the
      // results as soon as it is released. The texts must be in place before End, which lets the
      // question finish.
      lock.unlock();
      dialog_.End(answer_);
      lock.lock();
    }
  }

  ProxyDialog& dialog_;
  const int answer_;
  // Kept as pointers, not copied, so the texts must outlive the window; the tests pass literals.
  const char* const user_;
  const char* const password_;
  KXWindow window_{};
  // Guards the post count, the closing flag and everything noted from a request. It is mutable so
  // that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int posts_ = 0;
  bool closing_ = false;
  uint32_t msg_ = 0;
  KXProxyAuthRequest* last_ = nullptr;
  std::string seen_user_;
  std::string seen_password_;
  std::thread thread_;
};

struct Credentials {
  Credentials(const char* u, const char* p) {
    std::snprintf(user, sizeof user, "%s", u);
    std::snprintf(password, sizeof password, "%s", p);
  }
  char user[KX_PROXY_TEXT_BYTES];
  char password[KX_PROXY_TEXT_BYTES];
};

// Passes the full array sizes, which are known here because Credentials holds arrays and not
// pointers.
int Ask(ProxyCredentialPrompt& prompt, Credentials& c) {
  return prompt.Ask("Socks", "proxy.lan", 1080, c.user, sizeof c.user, c.password,
                    sizeof c.password);
}

TEST(ProxyPrompt, WithoutAWindowAnswersUseAfterHalfASecond) {
  ProxyDialog dialog;
  ProxyCredentialPrompt prompt(dialog);
  Credentials c("alice", "old");
  const auto start = steady_clock::now();
  EXPECT_EQ(Ask(prompt, c), ProxyCredentialPrompt::kUse);
  const auto elapsed = steady_clock::now() - start;
  // The lower bound sits a little under half a second to allow for timer tolerance, and the upper
  // one is wide so that a busy machine does not fail the test.
  EXPECT_GE(elapsed, milliseconds(450));
  EXPECT_LT(elapsed, milliseconds(5000));
  EXPECT_STREQ(c.user, "alice");
  EXPECT_STREQ(c.password, "old");
}

TEST(ProxyPrompt, TheWindowsAnswerAndTextsComeBack) {
  struct Case {
    const char* name;
    int answer;
    const char* new_user;
    const char* new_password;
  };
  const Case cases[] = {
      {"use", 2, "bob", "s3cret"},
      {"use and save", 3, "carol", "pw"},
      {"forget", 1, "", ""},
      {"cancelled by the user", 0, "alice", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyDialog dialog;
    ProxyCredentialPrompt prompt(dialog);
    // Declared after the dialog, so its thread is joined before the dialog it refers to is
    // destroyed.
    TestWindow window(dialog, c.answer, c.new_user, c.new_password);
    dialog.SetWindow(window.window());
    // An answer left over from an earlier question must not answer this one.
    dialog.End(7);

    Credentials creds("alice", "old");
    EXPECT_EQ(Ask(prompt, creds), c.answer);
    EXPECT_EQ(window.last_msg(), static_cast<uint32_t>(WM_KX_PROXYAUTH));
    // The window must be offered the caller's current credentials, not empty fields, before it
    // replaces them.
    EXPECT_EQ(window.seen_user(), "alice");
    EXPECT_EQ(window.seen_password(), "old");
    EXPECT_STREQ(creds.user, c.new_user);
    EXPECT_STREQ(creds.password, c.new_password);

    // The engine's copy of the password is gone once the question is over.
    const KXProxyAuthRequest* request = window.WaitForPost();
    ASSERT_EQ(request->password_size, static_cast<size_t>(KX_PROXY_TEXT_BYTES));
    ASSERT_EQ(request->user_size, static_cast<size_t>(KX_PROXY_TEXT_BYTES));
    // Every byte is checked, since clearing only the first would make the text look empty and
    // leave the rest of the password in memory.
    for (size_t i = 0; i < request->password_size; ++i) ASSERT_EQ(request->password[i], 0) << i;
  }
}

TEST(ProxyPrompt, SmallCallerBuffersGetCutTexts) {
  ProxyDialog dialog;
  ProxyCredentialPrompt prompt(dialog);
  TestWindow window(dialog, 2, "a-rather-long-user-name", "a-rather-long-password");
  dialog.SetWindow(window.window());
  // The sizes leave room for seven and five characters plus the NUL, giving "a-rathe" and "a-rat".
  // The canary lies right behind the password, so a write one byte too long changes it.
  struct {
    char user[8] = "u";
    char password[6] = "p";
    char canary[4] = {0x55, 0x55, 0x55, 0x55};
  } b;
  EXPECT_EQ(
      prompt.Ask("HttpTnl", "proxy", 3128, b.user, sizeof b.user, b.password, sizeof b.password),
      2);
  EXPECT_STREQ(b.user, "a-rathe");
  EXPECT_STREQ(b.password, "a-rat");
  EXPECT_EQ(b.canary[0], 0x55);
}

// How a waiting question is released without an answer.
TEST(ProxyPrompt, CancelReleasesAWaitingQuestion) {
  struct Case {
    const char* name;
    void (*cancel)(ProxyDialog&, ProxyCredentialPrompt&);
  };
  const Case cases[] = {
      {"engine release", [](ProxyDialog& d, ProxyCredentialPrompt&) { d.CancelPending(); }},
      {"window cleared", [](ProxyDialog& d, ProxyCredentialPrompt&) { d.SetWindow(nullptr); }},
      {"session stop", [](ProxyDialog&, ProxyCredentialPrompt& p) { p.Stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyDialog dialog;
    ProxyCredentialPrompt prompt(dialog);
    TestWindow window(dialog, -1, "", "");  // never answers
    dialog.SetWindow(window.window());
    Credentials creds("alice", "old");
    // The launch policy forces a second thread. A deferred call would not start until get, and
    // WaitForPost would then wait forever.
    std::future<int> answer = std::async(std::launch::async, [&] { return Ask(prompt, creds); });
    // The cancel must meet a question that is already waiting, because CancelPending does nothing
    // for a later one.
    window.WaitForPost();
    c.cancel(dialog, prompt);
    // The time limit turns a question that was not released into a failed check at this point.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), ProxyCredentialPrompt::kCancel);
    EXPECT_STREQ(creds.user, "alice");
    EXPECT_STREQ(creds.password, "old");
  }
}

TEST(ProxyPrompt, AStoppedPromptAsksNoMore) {
  ProxyDialog dialog;
  ProxyCredentialPrompt prompt(dialog);
  TestWindow window(dialog, 2, "bob", "pw");
  dialog.SetWindow(window.window());
  // Stop lasts and belongs to this prompt alone. The window would answer 2, so the cancel can only
  // come from the stopped prompt, and the second prompt on the same dialog still gets its 2.
  prompt.Stop();
  Credentials creds("alice", "old");
  EXPECT_EQ(Ask(prompt, creds), ProxyCredentialPrompt::kCancel);
  // Another session's prompt still asks.
  ProxyCredentialPrompt next(dialog);
  EXPECT_EQ(Ask(next, creds), 2);
  EXPECT_STREQ(creds.user, "bob");
}

TEST(ProxyPrompt, ACancelWithNothingWaitingDoesNotCancelTheNextQuestion) {
  ProxyDialog dialog;
  ProxyCredentialPrompt prompt(dialog);
  TestWindow window(dialog, 2, "bob", "pw");
  dialog.SetWindow(window.window());
  // Unlike Stop, this releases only a question that is waiting now and must leave no mark behind
  // for the next one.
  dialog.CancelPending();
  Credentials creds("alice", "old");
  EXPECT_EQ(Ask(prompt, creds), 2);
}

}  // namespace
}  // namespace morvelta
