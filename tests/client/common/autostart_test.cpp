/*
 * Checks how a program path is quoted for the Exec line of a desktop entry, and how the autostart
 * entry built on it is written, found, deleted and launched. The fixture points XDG_CONFIG_HOME at
 * a temporary folder, so entries land there and not in the user's own autostart folder. The tests
 * read each entry back as a file and also hand it to desktop-file-validate and gio, so both tools
 * must be installed. The variable belongs to the whole process, so tests that depend on it cannot
 * run on parallel threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "client/components/common/desktop_entry.h"
#include "client/components/common/run_at_startup.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace brisvane {
namespace {

using namespace std::chrono_literals;

// A missing or unreadable file gives an empty string, not an error. The launcher test relies on
// this while it polls for a file that may not exist yet.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopEntryTest, ExecArgumentsAreQuotedThenEscapedThenPercentDoubled) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> written;
  };
  // The order of the steps shows in the backslash counts. For /a"b, quoting puts one backslash
  // before the quote and escaping then doubles it, which leaves two. For /a\b, quoting makes two
  // backslashes and escaping makes four.
  const Case cases[] = {
      {"plain", "/usr/bin/brisvane", "\"/usr/bin/brisvane\""},
      {"space", "/opt/my apps/b", "\"/opt/my apps/b\""},
      {"double quote", "/a\"b", "\"/a\\\\\"b\""},
      {"backtick", "/a`b", "\"/a\\\\`b\""},
      {"dollar", "/a$HOME", "\"/a\\\\$HOME\""},
      {"backslash", "/a\\b", "\"/a\\\\\\\\b\""},
      {"percent", "/100%/b", "\"/100%%/b\""},
      {"single quote stays", "/it's", "\"/it's\""},
      {"newline", "/a\nb", std::nullopt},
      {"tab", "/a\tb", std::nullopt},
      {"invalid UTF-8", "/a\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a refused path must give nullopt; an empty string would fail
    // here.
    EXPECT_EQ(DesktopExecArgument(c.path), c.written);
  }
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(config_.path().empty());
    const char* old = ::getenv("XDG_CONFIG_HOME");
    // Kept apart from the value, because a variable set to an empty string must be restored as
    // empty, not removed.
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  std::string Entry(const std::string& name) const {
    return config_.path() + "/autostart/" + name + ".desktop";
  }
  static bool Exists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path));
  }

  kx::testing::TempDir config_{"autostart-config"};
  kx::testing::TempDir work_{"autostart-work"};
  std::string saved_;
  bool had_ = false;
};

// The steps build on each other: each answer tells whether the entry was there before that call,
// so their order matters. The two flags are write and delete; with both false the call only looks.
TEST_F(AutostartTest, ReadWriteReadDeleteAnswerWhetherTheEntryExistedBefore) {
  EXPECT_FALSE(RegisterRunAtStartup("Brisvane", false, false));
  EXPECT_FALSE(RegisterRunAtStartup("Brisvane", false, true));
  EXPECT_FALSE(Exists(config_.path() + "/autostart")) << "reading and deleting write nothing";

  EXPECT_FALSE(RegisterRunAtStartup("Brisvane", true, false));
  ASSERT_TRUE(Exists(Entry("Brisvane")));
  EXPECT_TRUE(RegisterRunAtStartup("Brisvane", false, false));
  EXPECT_TRUE(RegisterRunAtStartup("Brisvane", true, true)) << "write wins over delete";
  ASSERT_TRUE(Exists(Entry("Brisvane")));

  const std::string text = ReadAll(Entry("Brisvane"));
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  // The whole file is compared, so an added key or a changed order fails too.
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Brisvane\nExec=\"" + program + "\" /m\n");

  // The redirection brings the tool's complaints into the output shown when the check fails.
  const kx::testing::CommandResult valid = kx::testing::RunShell(
      "desktop-file-validate " + kx::testing::ShellQuoted(Entry("Brisvane")) + " 2>&1");
  EXPECT_EQ(valid.exit_code, 0) << valid.output;

  EXPECT_TRUE(RegisterRunAtStartup("Brisvane", false, true));
  EXPECT_FALSE(Exists(Entry("Brisvane")));
  EXPECT_FALSE(RegisterRunAtStartup("Brisvane", false, false));
}

TEST_F(AutostartTest, TheLauncherRunsAProgramAtAHostilePathWithOneArgument) {
  struct Case {
    const char* name;
    std::string folder;
    std::string exec_start;
  };
  // A program path with '%' goes through the shell: launchers check the first word of Exec
  // before they read "%%".
  const Case cases[] = {
      {"spaces, $, quotes, backslash", "a b$HOME \"q\" back\\slash", "Exec=\""},
      {"and a percent sign", "a b$HOME \"q\" 100% back\\slash", "Exec=/bin/sh -c "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = work_.path() + "/" + c.folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string script = folder + "/run me.sh";
    // The script writes its argument count, then each argument on a line, to args.txt in its own
    // folder, which it finds by cutting the file name off $0. The unnamed stream closes at the end
    // of this statement, so the script is complete before it is launched.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"${0%/*}/args.txt\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

    RegisterRunAtStartupFor("Brisvane", script, true, false);
    ASSERT_TRUE(Exists(Entry("Brisvane")));
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(ReadAll(Entry("Brisvane")).find("\n" + c.exec_start), std::string::npos)
        << ReadAll(Entry("Brisvane"));
    const kx::testing::CommandResult valid = kx::testing::RunShell(
        "desktop-file-validate " + kx::testing::ShellQuoted(Entry("Brisvane")) + " 2>&1");
    EXPECT_EQ(valid.exit_code, 0) << valid.output;

    const kx::testing::CommandResult launched = kx::testing::RunShell(
        "gio launch " + kx::testing::ShellQuoted(Entry("Brisvane")) + " 2>&1");
    ASSERT_EQ(launched.exit_code, 0) << launched.output << ReadAll(Entry("Brisvane"));
    // The launcher does not wait for what it started.
    const std::string args = folder + "/args.txt";
    // Counts newlines, so the wait ends only when both expected lines are complete.
    const auto lines = [&] {
      const std::string text = ReadAll(args);
      return std::count(text.begin(), text.end(), '\n');
    };
    // On a timeout the loop just ends, and the comparison below fails showing what was written.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ReadAll(args), "1\n/m\n");
  }
}

TEST_F(AutostartTest, NothingIsWrittenForAPathOrNameTheEntryCannotCarry) {
  EXPECT_FALSE(RegisterRunAtStartupFor("Brisvane", "/opt/a\nb", true, false));
  EXPECT_FALSE(Exists(Entry("Brisvane")));
  EXPECT_FALSE(RegisterRunAtStartupFor("Brisvane", "", true, false));
  EXPECT_FALSE(Exists(Entry("Brisvane")));

  for (const char* name : {"", "a/b", "..", ".", "new\nline"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RegisterRunAtStartupFor(QString::fromUtf8(name), "/usr/bin/b", true, false));
  }
  // No call in this test was accepted, so even the folder must not have been made.
  EXPECT_FALSE(Exists(config_.path() + "/autostart"));
  EXPECT_FALSE(Exists(config_.path() + "/b.desktop"));
}

TEST_F(AutostartTest, AnExistingEntryIsReplacedWhole) {
  ASSERT_FALSE(RegisterRunAtStartupFor("Brisvane", "/usr/bin/a", true, false));
  EXPECT_TRUE(RegisterRunAtStartupFor("Brisvane", "/usr/bin/b", true, false));
  // The second call answered true for the entry of the first, yet nothing of the old path may
  // remain.
  EXPECT_EQ(ReadAll(Entry("Brisvane")),
            "[Desktop Entry]\nType=Application\nName=Brisvane\nExec=\"/usr/bin/b\" /m\n");
  struct stat st {};
  ASSERT_EQ(::stat(Entry("Brisvane").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace brisvane
