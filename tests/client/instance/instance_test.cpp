/*
 * Checks the single-instance guard from two sides: some tests start instance_peer processes and
 * read back what those print, while others run the guard inside the test process and look at its
 * socket, lock file and signal. The fixture points XDG_RUNTIME_DIR at a fresh folder before each
 * test, so the copies compete for a name nobody else uses. In the two-process tests the first
 * peer's verdict is awaited before the next peer starts, because otherwise either could win the
 * name. A guard in the test process needs the event loop to run before it can serve a client.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/components/instance/tkx_instance.h"
#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {
namespace {

using namespace std::chrono_literals;

constexpr char kName[] = "Quenlor_1_0_6";

// One instance_peer process; what it printed is read back from its log.
class Peer {
 public:
  // Peers of one test need different tags, since the tag alone decides the log file's name.
  Peer(const std::string& folder, const std::string& tag) : log_(folder + "/" + tag + ".log") {}

  // True means that the process started, not that its guard has answered; Check waits for that.
  bool Start(const std::string& name, const std::string& mode, const std::string& behaviour) {
    return process_.Start({KX_INSTANCE_PEER, name, mode, behaviour}, log_);
  }

  // Reads the log afresh on each call, so it sees whatever the peer has flushed by then; a log
  // that does not exist yet gives an empty list.
  std::vector<std::string> Lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Compares whole lines, unlike WaitFor, which matches by prefix.
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }

  // The first line starting with `prefix`, waiting up to `timeout` for it.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const std::string& line : Lines()) {
        // rfind with position 0 can match only at the start of the line, which makes this a
        // "starts with" test.
        if (line.rfind(prefix, 0) == 0) return line;
      }
      // The deadline is tested after the log was read, so even a zero time-out looks once. An
      // empty string means that no such line came.
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(10ms);
    }
  }

  // The verdict of CheckInstance ("true"/"false") and how long it took.
  bool Check(long long* took_ms = nullptr) const {
    // The line "check false 12" gives false and 12. If no line came in time, the extractions fail
    // and leave the verdict empty and ms at -1, so the result is false as well.
    std::istringstream words(WaitFor("check "));
    std::string check, verdict;
    long long ms = -1;
    words >> check >> verdict >> ms;
    if (took_ms) *took_ms = ms;
    return verdict == "true";
  }

  // Returning false leaves the process running; this only polls and never ends it.
  bool WaitExit(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_.Running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  kx::testing::ChildProcess& process() { return process_; }

 private:
  std::string log_;
  kx::testing::ChildProcess process_;
};

// Every test gets a private runtime folder of its own, in this process and in its peers.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path().empty());
    ASSERT_FALSE(logs_.path().empty());
    const char* old = ::getenv("XDG_RUNTIME_DIR");
    if (old) saved_runtime_ = old;
    // Kept apart from the saved text so that TearDown can tell an unset variable from one set to
    // an empty string.
    had_runtime_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // The guard builds its socket name from the application name plus "_Event", so this holds for a
  // guard named kName.
  std::string SocketPath() const { return runtime_.path() + "/" + kName + "_Event"; }

  // Runs the event loop until `done` or the time-out.
  template <typename Done>
  static bool SpinUntil(Done done, std::chrono::milliseconds timeout = 5s) {
    // Guard and client live on this one thread, so neither gets anywhere unless events are
    // processed here. Each round is limited to 10 ms to have `done` looked at often.
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeout.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  kx::testing::TempDir runtime_{"instance-run"};
  kx::testing::TempDir logs_{"instance-log"};
  std::string saved_runtime_;
  bool had_runtime_ = false;
};

TEST_F(InstanceTest, ActivateOldAnswersFalseAtOnceAndWakesTheFirstCopyOnce) {
  Peer first(logs_.path(), "first");
  ASSERT_TRUE(first.Start(kName, "activate", "stay"));
  ASSERT_TRUE(first.Check());

  Peer second(logs_.path(), "second");
  ASSERT_TRUE(second.Start(kName, "activate", "stay"));
  long long took = -1;
  EXPECT_FALSE(second.Check(&took));
  EXPECT_LT(took, 1000) << "a later copy in activate mode gives up at once";
  EXPECT_TRUE(second.WaitExit());

  // Waiting for the first notify before counting keeps a slow wake-up from being counted as none.
  EXPECT_EQ(first.WaitFor("notify"), "notify");
  // One wake-up is one notify; give a second one time to show up if it were there.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first.Count("notify"), 1);
}

TEST_F(InstanceTest, KillOldGivesUpAfterFiveSecondsWhenTheOldCopyStays) {
  Peer first(logs_.path(), "first");
  // With "ignore" nothing reacts to the wake-up, so the first copy holds the name throughout.
  ASSERT_TRUE(first.Start(kName, "activate", "ignore"));
  ASSERT_TRUE(first.Check());

  Peer second(logs_.path(), "second");
  ASSERT_TRUE(second.Start(kName, "kill", "stay"));
  long long took = -1;
  EXPECT_FALSE(second.Check(&took));
  // The lower bound shows that the newcomer waited its full five seconds; the upper one leaves two
  // more for a busy machine.
  EXPECT_GE(took, 5000);
  EXPECT_LT(took, 7000);
}

TEST_F(InstanceTest, KillOldTakesOverFromACopyThatExitsOnTheNotify) {
  Peer first(logs_.path(), "first");
  ASSERT_TRUE(first.Start(kName, "activate", "exit"));
  ASSERT_TRUE(first.Check());

  Peer second(logs_.path(), "second");
  ASSERT_TRUE(second.Start(kName, "kill", "stay"));
  long long took = -1;
  EXPECT_TRUE(second.Check(&took));
  // Staying under the five-second limit shows that the name was taken over once the old copy let
  // go of it.
  EXPECT_LT(took, 5000);
  EXPECT_EQ(first.WaitFor("exit"), "exit");
  EXPECT_TRUE(first.WaitExit());

  // The new copy owns the name: the next start wakes it.
  Peer third(logs_.path(), "third");
  ASSERT_TRUE(third.Start(kName, "activate", "stay"));
  EXPECT_FALSE(third.Check());
  EXPECT_EQ(second.WaitFor("notify"), "notify");
}

TEST_F(InstanceTest, ACopyKilledHardNeverBlocksTheNextStart) {
  Peer first(logs_.path(), "first");
  ASSERT_TRUE(first.Start(kName, "activate", "stay"));
  ASSERT_TRUE(first.Check());
  // SIGKILL lets no destructor run, so the socket file stays in the folder. The exit is awaited
  // next, because the lock lasts as long as the process.
  ASSERT_EQ(::kill(first.process().pid(), SIGKILL), 0);
  ASSERT_TRUE(first.WaitExit());

  Peer second(logs_.path(), "second");
  ASSERT_TRUE(second.Start(kName, "activate", "stay"));
  EXPECT_TRUE(second.Check()) << "the lock went with the process; the socket left is stale";

  // A third start proves that the second copy listens on a working socket in place of the stale
  // one.
  Peer third(logs_.path(), "third");
  ASSERT_TRUE(third.Start(kName, "activate", "stay"));
  EXPECT_FALSE(third.Check());
  EXPECT_EQ(second.WaitFor("notify"), "notify");
}

TEST_F(InstanceTest, NamesThatAreNotPlainFileNamesAnswerFalse) {
  // The name becomes part of file names in the runtime folder, so separators, dot entries, line
  // breaks and an empty name are refused.
  for (const char* name : {"", "a/b", "/abs", ".", "..", "line\nbreak"}) {
    SCOPED_TRACE(name);
    TKXInstance guard;
    guard.SetApplicationName(QString::fromUtf8(name));
    EXPECT_FALSE(guard.CheckInstance());
    EXPECT_FALSE(guard.Owner());
  }
}

TEST_F(InstanceTest, NoPrivateRuntimeFolderAnswersFalse) {
  // A runtime folder that is not private is passed over for morvelta-<uid> under TMPDIR;
  // with TMPDIR pointing at a file, nothing private can be had.
  const std::string file = logs_.path() + "/not-a-folder";
  // The temporary stream closes at the end of the statement, so the file exists before the guard
  // looks at TMPDIR.
  std::ofstream(file) << "x";
  ::setenv("XDG_RUNTIME_DIR", "/", 1);
  const char* old_tmp = ::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. XDG_RUNTIME_DIR needs no
  // such care here, as TearDown restores it.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", file.c_str(), 1);
  TKXInstance guard;
  guard.SetApplicationName(kName);
  EXPECT_FALSE(guard.CheckInstance());
  if (old_tmp) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(InstanceTest, AGuardDestroyedWithoutAWakeUpLeavesNothingBehind) {
  {
    TKXInstance guard;
    guard.SetApplicationName(kName);
    ASSERT_TRUE(guard.CheckInstance());
    EXPECT_EQ(::access(SocketPath().c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(SocketPath().c_str(), F_OK), 0) << "the socket goes with the guard";

  Peer later(logs_.path(), "later");
  ASSERT_TRUE(later.Start(kName, "activate", "stay"));
  EXPECT_TRUE(later.Check());
  // Gives a wake-up left over from the destroyed guard time to show up before the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later.Count("notify"), 0);
}

TEST_F(InstanceTest, AClientSendingAThousandBytesRaisesOneNotifyAndIsDisconnected) {
  TKXInstance guard;
  guard.SetApplicationName(kName);
  ASSERT_TRUE(guard.CheckInstance());
  // The spy has to be connected before the client writes, or an early notify would be missed.
  QSignalSpy notified(&guard, &TKXInstance::OnNotify);

  QLocalSocket client;
  client.connectToServer(QString::fromStdString(SocketPath()));
  ASSERT_TRUE(client.waitForConnected(1000));
  client.write(QByteArray(1000, 'x'));
  ASSERT_TRUE(client.waitForBytesWritten(1000));

  EXPECT_TRUE(SpinUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(SpinUntil([&] { return notified.count() >= 1; }));
  // One more pass lets a second notify arrive, so that the exact count below means something.
  QCoreApplication::processEvents();
  EXPECT_EQ(notified.count(), 1);
}

TEST_F(InstanceTest, AClientThatSendsNothingIsClosedWithoutANotify) {
  TKXInstance guard;
  guard.SetApplicationName(kName);
  ASSERT_TRUE(guard.CheckInstance());
  QSignalSpy notified(&guard, &TKXInstance::OnNotify);

  QLocalSocket client;
  client.connectToServer(QString::fromStdString(SocketPath()));
  ASSERT_TRUE(client.waitForConnected(1000));
  // The client neither writes nor closes, so reaching the unconnected state within 3 s must be the
  // guard's doing.
  EXPECT_TRUE(SpinUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, 3s));
  EXPECT_EQ(notified.count(), 0);
}

TEST_F(InstanceTest, TheLockFileIsPrivateAndNotFollowedThroughASymlink) {
  const std::string lock = runtime_.path() + "/" + kName + ".lock";
  const std::string elsewhere = logs_.path() + "/target";
  // The link's target does not exist, so opening the lock through the link would create it; the
  // access check below shows that it did not.
  ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
  TKXInstance guard;
  guard.SetApplicationName(kName);
  EXPECT_FALSE(guard.CheckInstance());
  EXPECT_NE(::access(elsewhere.c_str(), F_OK), 0);
  ::unlink(lock.c_str());

  // The same guard object is asked again, so a failed check must leave it usable.
  ASSERT_TRUE(guard.CheckInstance());
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  // The mask strips the file type from st_mode, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace brisvane
