// The program as a user starts it: one window per profile, centred, with the program's title;
// a second start of a profile only wakes the first; the compact and full-screen views stay
// above other windows and come back.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/client/x11_screen.h"
#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {
namespace {

using testing::SpinUntil;

// Windows() puts this between ^ and $ in a search pattern, so it must match the whole window
// title, and each dot there stands for any character.
constexpr char kTitle[] = "Brisvane Pro v4.3.6";
constexpr int kStartLimitMs = 30000;

// What a shell command prints (the event loop keeps running); empty when it failed.
QString Output(const QString& program, const QStringList& arguments) {
  // An empty result means the command did not start, ran past 10 seconds or printed nothing. The
  // exit code is not consulted.
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) return {};
  SpinUntil([&process] { return process.state() == QProcess::NotRunning; }, 10000);
  if (process.state() != QProcess::NotRunning) {
    // The killed process is waited for so that it has ended before the QProcess is destroyed.
    process.kill();
    process.waitForFinished(1000);
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The program's visible windows.
QStringList Windows() {
  // Without SkipEmptyParts the newline after the last id would add an empty entry, and the tests
  // use the list's size as the number of windows.
  return Output("xdotool", {"search", "--onlyvisible", "--name", QString("^") + kTitle + "$"})
      .split('\n', Qt::SkipEmptyParts);
}

// Reads the KEY=value lines of xdotool's shell output. Moving an edge keeps the size and setting a
// size keeps the top-left corner, so the order of the lines does not matter: X=100 with WIDTH=400
// spans 100 to 499. With no output the rectangle stays invalid.
QRect Geometry(const QString& window) {
  const QString shell = Output("xdotool", {"getwindowgeometry", "--shell", window});
  QRect rect;
  for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
    const QString value = line.section('=', 1);
    if (line.startsWith("X=")) rect.moveLeft(value.toInt());
    if (line.startsWith("Y=")) rect.moveTop(value.toInt());
    if (line.startsWith("WIDTH=")) rect.setWidth(value.toInt());
    if (line.startsWith("HEIGHT=")) rect.setHeight(value.toInt());
  }
  return rect;
}

// Gives each test one temporary folder with a subfolder per profile name. Starting twice under the
// same name therefore means the same profile, and another name means a separate one.
class ProgramWindowTest : public ::testing::Test {
 protected:
  // Starts the program in the profile `name` of the temporary folder.
  bool Start(kx::testing::ChildProcess& process, const std::string& name,
             std::vector<std::string> args = {}) {
    // The variables are set in the test's own process for the child to inherit, so they must be in
    // place before the start. The next call overwrites them without touching programs already
    // running.
    const std::string home = dir_.path() + "/" + name;
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::unsetenv("MORVELTA_HKCU_DB");
    ::setenv("MORVELTA_CAMERA", "synthetic", 1);
    ::setenv("MORVELTA_AUDIO", "virtual", 1);
    std::vector<std::string> argv{BRISVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // The number runs across profiles, so no start reuses a log name: alice-1, alice-2, then
    // bob-3.
    return process.Start(argv, home + "-" + std::to_string(++starts_) + ".log");
  }

  kx::testing::TempDir dir_{"kx-program-window"};
  int starts_ = 0;
};

TEST_F(ProgramWindowTest, OneCentredWindowPerProfileAndASecondStartOnlyWakesIt) {
  ASSERT_FALSE(dir_.path().empty());
  kx::testing::ChildProcess alice;
  ASSERT_TRUE(Start(alice, "alice"));
  ASSERT_TRUE(SpinUntil([] { return Windows().size() == 1; }, kStartLimitMs));
  const QRect window = Geometry(Windows().front());
  ASSERT_TRUE(window.isValid());
  // The test needs a 1024x768 screen. The tolerance absorbs rounding: a window 400 wide at x 312
  // ends at 711, and its centre comes out as 511, not 512.
  EXPECT_NEAR(window.center().x(), 1024 / 2, 2);
  EXPECT_NEAR(window.center().y(), 768 / 2, 2);

  kx::testing::ChildProcess again;
  ASSERT_TRUE(Start(again, "alice"));
  // The second program must end by itself before the windows are counted; otherwise one it was
  // still about to open could be missed.
  EXPECT_TRUE(SpinUntil([&again] { return !again.Running(); }, 15000));
  EXPECT_EQ(again.exit_status(), 0);
  EXPECT_EQ(Windows().size(), 1);
  EXPECT_TRUE(alice.Running());

  kx::testing::ChildProcess bob;
  ASSERT_TRUE(Start(bob, "bob"));
  // Both profiles show the same title, so the second window appears as a higher count.
  EXPECT_TRUE(SpinUntil([] { return Windows().size() == 2; }, kStartLimitMs))
      << "another profile has its own window";

  for (kx::testing::ChildProcess* process : {&alice, &bob}) {
    process->Stop(std::chrono::milliseconds(20000));
    EXPECT_EQ(process->exit_status(), 0) << "SIGTERM closes in order";
  }
}

// Looks for the state's name in xprop's text, so an empty answer also reads as not above.
bool Above(const QString& window) {
  return Output("xprop", {"-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE");
}

// The program's one window once `test` holds for its geometry; empty when it never did.
QString WindowWhere(const std::function<bool(const QRect&)>& test) {
  QString found;
  // The window manager applies changes in its own time, so the list and geometry are fetched anew
  // on every poll. Callers go on with the id returned here instead of keeping an earlier one.
  SpinUntil(
      [&found, &test] {
        const QStringList windows = Windows();
        // Two windows at once do not match, so a moment when the old and new views overlap is
        // waited out.
        found = windows.size() == 1 && test(Geometry(windows.front())) ? windows.front() : "";
        return !found.isEmpty();
      },
      10000);
  return found;
}

// Moving and clicking in one xdotool run keeps them in order, and the 80 ms gap is meant to be
// short enough for a double click.
bool DoubleClick(QPoint at) {
  return testing::Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                           "--repeat", "2", "--delay", "80", "1"});
}

TEST_F(ProgramWindowTest, CompactAndFullScreenStayAboveOthersAndComeBack) {
  ASSERT_FALSE(dir_.path().empty());
  kx::testing::ChildProcess alice;
  ASSERT_TRUE(Start(alice, "alice"));
  ASSERT_TRUE(SpinUntil([] { return Windows().size() == 1; }, kStartLimitMs));
  // Kept as the reference: both returns to the normal view below are recognised by this size, not
  // by position.
  const QRect normal = Geometry(Windows().front());
  EXPECT_FALSE(Above(Windows().front()));

  // A double click on the main video panel: the compact view at the screen's top-left.
  ASSERT_TRUE(DoubleClick(normal.center()));
  QString window = WindowWhere([](const QRect& r) {
    return r.topLeft() == QPoint(0, 0) && r.width() < 240 && r.height() < 180;
  });
  ASSERT_FALSE(window.isEmpty()) << "compact at the top-left";
  EXPECT_TRUE(Above(window));
  // The compact view sits at the origin, so this fixed point hits it as long as it is more than 80
  // pixels wide and high.
  ASSERT_TRUE(DoubleClick(QPoint(80, 80)));
  window = WindowWhere([&normal](const QRect& r) { return r.size() == normal.size(); });
  ASSERT_FALSE(window.isEmpty()) << "and back";
  EXPECT_FALSE(Above(window));

  // View > Full Screen from the keyboard: the whole screen, until Escape.
  ASSERT_TRUE(testing::Xdotool({"windowactivate", "--sync", window}));
  ASSERT_TRUE(testing::Xdotool({"key", "alt+v"}));
  // The menu needs time to open, since Return goes to whatever has the keyboard then and should
  // take the menu's selected entry.
  testing::SpinFor(300);
  ASSERT_TRUE(testing::Xdotool({"key", "Return"}));
  window = WindowWhere([](const QRect& r) { return r == QRect(0, 0, 1024, 768); });
  ASSERT_FALSE(window.isEmpty()) << "full screen is the whole screen";
  EXPECT_TRUE(Above(window));
  // Keys go to the focused window, so the full-screen one is activated by its newly found id
  // before Escape is sent.
  ASSERT_TRUE(testing::Xdotool({"windowactivate", "--sync", window}));
  ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
  window = WindowWhere([&normal](const QRect& r) { return r.size() == normal.size(); });
  EXPECT_FALSE(window.isEmpty()) << "Escape leaves full screen";

  alice.Stop(std::chrono::milliseconds(20000));
  EXPECT_EQ(alice.exit_status(), 0);
}

}  // namespace
}  // namespace brisvane
