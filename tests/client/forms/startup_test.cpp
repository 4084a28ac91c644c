// The program's start: its command line, the single-instance name of a profile, the stop
// signals, and the one way addresses from outside are opened.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/app/command_line.h"
#include "client/app/instance_name.h"
#include "client/app/signal_pipe.h"
#include "client/components/common/program_globals.h"
#include "client/components/ui/safe_url_opener.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {
namespace {

// Four parts of the start are tested without a main window. Arguments are parsed into a
// TProgramGlobals, a store's path is turned into an instance name, process signals come back as a
// Qt signal from the event loop, and addresses pass a check before they reach an opener. The
// opener is a callback that only records, so nothing is really opened.
TEST(Startup, TheCommandLineTakesValuesAsTheyComeAndTheLaterOneWins) {
  struct Case {
    const char* name;
    QStringList args;
    std::string serv, servip, port, file;
    bool hidden;
  };
  // The parser goes from left to right, and a switch with a value consumes the next argument
  // unseen. In "/serv /m" the server becomes "/m" and the start is not hidden. Unknown arguments
  // are skipped singly, so the "/m" after "-x bob" still counts.
  const Case cases[] = {
      {"server, address and port",
       {"/serv", "DEMO:1", "/servip", "127.0.0.1", "/port", "5050"},
       "DEMO:1",
       "127.0.0.1",
       "5050",
       "",
       false},
      {"a file", {"/f", "/tmp/x.cfg"}, "", "", "", "/tmp/x.cfg", false},
      {"/m starts hidden", {"/m"}, "", "", "", "", true},
      {"/M is no switch", {"/M"}, "", "", "", "", false},
      {"a value is taken whatever it looks like", {"/serv", "/m"}, "/m", "", "", "", false},
      {"the later value wins", {"/port", "1", "/port", "2"}, "", "", "2", "", false},
      {"unknown arguments are skipped", {"-x", "bob", "/m", "/q"}, "", "", "", "", true},
      {"a switch without its value", {"/servip"}, "", "", "", "", false},
      {"/p /l /c /t change nothing else",
       {"/p", "a", "/l", "b", "/c", "c", "/t", "d"},
       "",
       "",
       "",
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New globals for each case keep a value from an earlier command line from showing up in a
    // later one.
    TProgramGlobals globals;
    CommandLine(c.args, globals);
    EXPECT_EQ(globals.SwitchServer, c.serv);
    EXPECT_EQ(globals.SwitchServerIP, c.servip);
    EXPECT_EQ(globals.SwitchPort, c.port);
    EXPECT_EQ(globals.SwitchFile, c.file);
    EXPECT_EQ(globals.HiddenStart, c.hidden);
  }
  // The table shows only that these switches leave the other fields alone; here their values are
  // seen to arrive.
  TProgramGlobals globals;
  CommandLine({"/p", "a", "/t", "d"}, globals);
  EXPECT_EQ(globals.SwitchP, "a");
  EXPECT_EQ(globals.SwitchT, "d");
}

TEST(Startup, TheInstanceNameIsOnePerStoreWhateverPathNamesIt) {
  kx::testing::TempDir dir("kx-instance-name");
  ASSERT_FALSE(dir.path().empty());
  const std::string one = dir.path() + "/one.sqlite";
  const std::string two = dir.path() + "/two.sqlite";
  // The files are really created, so the symlink below leads to an existing store.
  std::ofstream(one) << "x";
  std::ofstream(two) << "x";
  std::filesystem::create_symlink(one, dir.path() + "/link.sqlite");
  const QString name = InstanceNameFor(one);
  EXPECT_TRUE(name.startsWith("Quenlor_1_0_6-")) << name.toStdString();
  // Eight characters follow the fixed prefix. They have to differ between two stores, yet agree
  // for every spelling of the path to one store.
  EXPECT_EQ(name.size(), QString("Quenlor_1_0_6-").size() + 8);
  EXPECT_NE(InstanceNameFor(two), name) << "two stores, two windows";
  EXPECT_EQ(InstanceNameFor(dir.path() + "/link.sqlite"), name) << "a symlink is the same store";
  EXPECT_EQ(InstanceNameFor(dir.path() + "/./one.sqlite"), name);
  EXPECT_EQ(InstanceName(), InstanceName());
}

TEST(Startup, SigtermAndSigintArriveThroughTheSelfPipeOnTheMainThread) {
  SignalPipe pipe;
  ASSERT_TRUE(pipe.Ready());
  std::vector<int> got;
  // The slot only collects numbers, so both the arrival and the order of the signals can be
  // checked.
  QObject::connect(&pipe, &SignalPipe::Signalled, [&got](int number) { got.push_back(number); });
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  // raise() returns only after the handler has run, so an empty list here proves that the handler
  // itself did not call the slot.
  EXPECT_TRUE(got.empty()) << "never inside the handler";
  QElapsedTimer waited;
  waited.start();
  // Events are processed in slices of at most 50 ms until both signals are in. After 5 seconds the
  // loop gives up, so a lost signal fails the test instead of hanging it.
  while (got.size() < 2 && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(Startup, OnlyAbsoluteWebAddressesWithAHostAreOpened) {
  struct Case {
    const char* text;
    bool opened;
  };
  // The scheme is matched without regard to case and a host is required. A line break or control
  // character refuses the whole address, even if the rest is well formed.
  const Case cases[] = {
      {"https://example.org/register?x=1", true},
      {"http://example.org", true},
      {"HTTPS://Example.org/a", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:///nohost", false},
      {"example.org/register", false},
      {"/usr/bin/xterm", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/\x01", false},
      {"ftp://example.org/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<QUrl> opened;
    // The callback reports success each time, so a false from Open() comes from the check before
    // it. The count confirms that a refused address never got this far.
    SafeUrlOpener opener([&opened](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    EXPECT_EQ(opener.Open(QString::fromUtf8(c.text)), c.opened);
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
  }
  // The form meant for logs loses the user name and password, the query and the fragment, and
  // keeps scheme, host and path.
  EXPECT_EQ(SafeUrlOpener::Loggable("https://u:p@example.org/path?user=alice#f"),
            "https://example.org/path");
  std::vector<QUrl> opened;
  SafeUrlOpener files([&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // A local file needs an absolute path and has to exist. The test program's own executable serves
  // as a file that is certainly there.
  EXPECT_FALSE(files.OpenLocalFile("relative/help.html"));
  EXPECT_FALSE(files.OpenLocalFile("/nonexistent/help.html"));
  // An ASSERT, because back() on an empty list would be undefined. The file scheme is accepted on
  // this route, while Open() refuses it above.
  ASSERT_TRUE(files.OpenLocalFile(QCoreApplication::applicationFilePath()));
  EXPECT_EQ(opened.back().scheme(), "file");
}

}  // namespace
}  // namespace brisvane
