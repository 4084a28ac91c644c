#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "client/components/common/screen_saver.h"
#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace brisvane {
namespace {

using namespace std::chrono_literals;

// These tests run on a private session bus (dbus-run-session) with a stand-in screen saver.
class ScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(logs_.path().empty()); }

  // Starts the stand-in and waits until it owns its name.
  void StartService(const std::string& mode) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
    ASSERT_TRUE(service_.Start({KX_SCREENSAVER_SERVICE, mode}, logs_.path() + "/service.log"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The name is polled because the process starts before it has registered on the bus.
    while (!bus->isServiceRegistered("org.freedesktop.ScreenSaver")) {
      ASSERT_TRUE(service_.Running()) << "the stand-in ended";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in never came";
      std::this_thread::sleep_for(10ms);
    }
  }

  // The stand-in's printed lines so far.
  std::string ServiceLog() const {
    std::ifstream in(logs_.path() + "/service.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  kx::testing::TempDir logs_{"screensaver"};
  kx::testing::ChildProcess service_;
  QWidget window_;
};

TEST_F(ScreenSaverTest, ARunningScreenSaverWakesTheWindow) {
  StartService("true");
  EXPECT_TRUE(WakeFromScreenSaver(&window_));
  EXPECT_FALSE(WakeFromScreenSaver(nullptr)) << "no window to wake";
}

TEST_F(ScreenSaverTest, AScreenSaverThatIsNotRunningChangesNothing) {
  StartService("false");
  EXPECT_FALSE(WakeFromScreenSaver(&window_));
}

TEST_F(ScreenSaverTest, NoScreenSaverOnTheBusAnswersFalseAtOnce) {
  QElapsedTimer took;
  took.start();
  EXPECT_FALSE(WakeFromScreenSaver(&window_));
  // Less than the 500 ms time-out, so waiting for a reply that cannot come would fail here.
  EXPECT_LT(took.elapsed(), 500);
}

TEST_F(ScreenSaverTest, AScreenSaverThatNeverAnswersIsGivenUpAfterTheTimeOut) {
  StartService("silent");
  QElapsedTimer took;
  took.start();
  EXPECT_FALSE(WakeFromScreenSaver(&window_));
  // The lower bound proves that it waited at all; 450 leaves the 500 ms timer some slack.
  EXPECT_GE(took.elapsed(), 450);
  EXPECT_LT(took.elapsed(), 2000);
}

TEST_F(ScreenSaverTest, WithNoSessionBusItAnswersFalseWithinTheTimeOut) {
  // A disconnected bus in this process, and a whole process started with no bus at all.
  const QDBusConnection none = QDBusConnection::connectToBus(
      "unix:path=" + QString::fromStdString(logs_.path()) + "/none", "no-bus");
  EXPECT_FALSE(WakeFromScreenSaver(&window_, none));

  // XDG_RUNTIME_DIR points to the test's folder so that no user bus is found there by default, and
  // the offscreen platform lets the probe start without a display.
  const kx::testing::CommandResult result = kx::testing::RunShell(
      "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR='" + logs_.path() +
      "' QT_QPA_PLATFORM=offscreen '" + std::string(KX_SCREENSAVER_PROBE) + "' 2>/dev/null");
  ASSERT_EQ(result.exit_code, 0);
  int woke = -1;
  long long ms = -1;
  ASSERT_EQ(std::sscanf(result.output.c_str(), "woke %d %lld", &woke, &ms), 2) << result.output;
  EXPECT_EQ(woke, 0);
  EXPECT_LE(ms, 600);
}

TEST_F(ScreenSaverTest, InhibitAnswersACookieThatUnInhibitGivesBack) {
  StartService("true");
  const uint32_t cookie = InhibitScreenSaver("BrisvanePro", "call");
  ASSERT_NE(cookie, 0u);
  EXPECT_TRUE(UnInhibitScreenSaver(cookie));
  // The closing newline makes the number match whole: cookie 1 is not found in a line that ends in
  // 10.
  EXPECT_NE(ServiceLog().find("inhibit BrisvanePro call " + std::to_string(cookie) + "\n"),
            std::string::npos)
      << ServiceLog();
  EXPECT_NE(ServiceLog().find("uninhibit " + std::to_string(cookie) + "\n"), std::string::npos);

  EXPECT_FALSE(UnInhibitScreenSaver(cookie)) << "a cookie is given back once";
  EXPECT_FALSE(UnInhibitScreenSaver(0)) << "0 is no cookie";
  EXPECT_NE(InhibitScreenSaver("BrisvanePro", "call"), cookie) << "each inhibit its own cookie";
}

TEST_F(ScreenSaverTest, InhibitWithoutAServiceOrAnAnswerChangesNothing) {
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(InhibitScreenSaver("BrisvanePro", "call"), 0u);
  EXPECT_FALSE(UnInhibitScreenSaver(7));
  EXPECT_LT(took.elapsed(), 500) << "no service answers at once";

  // Qt keeps connections by name, so this one has a name of its own.
  const QDBusConnection none = QDBusConnection::connectToBus(
      "unix:path=" + QString::fromStdString(logs_.path()) + "/none", "no-bus-inhibit");
  EXPECT_EQ(InhibitScreenSaver("BrisvanePro", "call", none), 0u);
  EXPECT_FALSE(UnInhibitScreenSaver(7, none));

  // Started last, since the checks above need the name to be unowned.
  StartService("silent");
  took.restart();
  EXPECT_EQ(InhibitScreenSaver("BrisvanePro", "call"), 0u);
  EXPECT_FALSE(UnInhibitScreenSaver(7));
  // Two calls of 500 ms make about 1000; 900 allows each the same 50 ms of slack as the wake test.
  EXPECT_GE(took.elapsed(), 900) << "each call waits its 500 ms";
  EXPECT_LT(took.elapsed(), 3000);
}

}  // namespace
}  // namespace brisvane
