// Runs the real kxreg program against a store file in a temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/other_user_program.h"
#include "tests/support/run_command.h"

namespace {

constexpr unsigned kNobody = 65534;

class KxregCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and the folder's real
    // name is in pattern only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxreg-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    store_ = dir_ + "/store.sqlite";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  struct Result {
    int exit_code = -1;
    std::string out;
  };

  // kxreg --file STORE args..., with its standard output.
  Result Run(std::initializer_list<std::string> args) {
    // The prefix goes in unquoted because it holds several shell words. The program, the store and
    // each argument are quoted one by one, so backslashes, spaces and quotes reach kxreg
    // unchanged. Standard error is dropped, so out holds only what a script would read.
    std::string command = prefix_ + kx::testing::ShellQuoted(program_) + " --file " +
                          kx::testing::ShellQuoted(store_);
    for (const std::string& arg : args) command += " " + kx::testing::ShellQuoted(arg);
    command += " 2>/dev/null";
    kx::testing::CommandResult run = kx::testing::RunShell(command);
    return Result{run.exit_code, std::move(run.output)};
  }

  std::string dir_;
  std::string store_;
  std::string program_ = KXREG_PROGRAM;
  std::string prefix_;
};

TEST_F(KxregCommandTest, SetGetAndDumpAFixtureStore) {
  const std::string client = "Software\\Morvelta\\Client";
  // The store file does not exist yet; the first set creates both the file and the key.
  EXPECT_EQ(Run({"set", client, "FontSize", "dword", "5"}).exit_code, 0);
  EXPECT_EQ(Run({"set", client, "MyColor", "dword", "0x8000"}).exit_code, 0);
  EXPECT_EQ(Run({"set", client, "SkinName", "sz", "Blue \"night\""}).exit_code, 0);
  EXPECT_EQ(Run({"set", client, "NetworkTest", "binary", "01,02,ff"}).exit_code, 0);
  EXPECT_EQ(Run({"set", "Software\\Morvelta", "Initialized", "dword", "3"}).exit_code, 0);

  // Key and value names are found whatever their case. A dword is printed as eight hex digits,
  // however it was typed.
  const Result get = Run({"get", "software\\morvelta\\client", "fontsize"});
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "dword:00000005\n");

  const Result dump = Run({"dump", "Software\\Morvelta"});
  EXPECT_EQ(dump.exit_code, 0);
  // A parent comes before its subkey although "Initialized" was set last. Values keep the order
  // they were set in, so "SkinName" stands before "NetworkTest".
  EXPECT_EQ(dump.out,
            "[Software\\Morvelta]\n"
            "\"Initialized\"=dword:00000003\n"
            "\n"
            "[Software\\Morvelta\\Client]\n"
            "\"FontSize\"=dword:00000005\n"
            "\"MyColor\"=dword:00008000\n"
            "\"SkinName\"=sz:\"Blue \\\"night\\\"\"\n"
            "\"NetworkTest\"=hex:01,02,ff\n"
            "\n");

  EXPECT_EQ(Run({"delete", client, "SkinName"}).exit_code, 0);
  EXPECT_EQ(Run({"get", client, "SkinName"}).exit_code, 1);
  // Deleting a value leaves its key in place; without a value name the key itself goes, and a dump
  // of it then exits with 1.
  EXPECT_EQ(Run({"delete", client}).exit_code, 0);
  EXPECT_EQ(Run({"dump", client}).exit_code, 1);
}

TEST_F(KxregCommandTest, ImportAndExitCodes) {
  const std::string fixture = dir_ + "/fixture.reg";
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before kxreg opens it.
  std::ofstream(fixture) << "[Software\\Morvelta\\Current configuration]\n"
                            "\"DefaultServer\"=sz:\"ABCD\"\n"
                            "\"AudioCodec\"=dword:00000001\n";
  EXPECT_EQ(Run({"import", fixture}).exit_code, 0);
  EXPECT_EQ(Run({"get", "Software\\Morvelta\\Current configuration", "DefaultServer"}).out,
            "sz:\"ABCD\"\n");

  // The second line is good and only the third is at fault, which shows that the whole file is
  // checked before anything is stored.
  const std::string bad = dir_ + "/bad.reg";
  std::ofstream(bad) << "[Software\\New]\n\"x\"=sz:\"1\"\n\"y\"=dword:nothex\n";
  EXPECT_EQ(Run({"import", bad}).exit_code, 2);
  EXPECT_EQ(Run({"dump", "Software\\New"}).exit_code, 1);  // nothing of it was written

  struct Case {
    const char* label;
    // The lists are initialised inside the braces of the cases array, so their backing arrays live
    // as long as it does. A list assigned later would dangle.
    std::initializer_list<std::string> args;
    int exit_code;
  };
  // Exit code 1 means the key or value was not found, and 2 a bad command or bad input. 4294967296
  // is 2^32, one more than a dword holds. The "Software" key exists from the import above, so
  // "nope" tests a missing value and "Nope" a missing key.
  const Case cases[] = {
      {"no command", {}, 2},
      {"unknown command", {"frobnicate"}, 2},
      {"set with too few arguments", {"set", "k", "v"}, 2},
      {"unknown type", {"set", "k", "v", "qword", "1"}, 2},
      {"dword out of range", {"set", "k", "v", "dword", "4294967296"}, 2},
      {"bad hex", {"set", "k", "v", "binary", "0g"}, 2},
      {"invalid key path", {"set", "a\\\\b", "v", "sz", "x"}, 2},
      {"missing value", {"get", "Software", "nope"}, 1},
      {"missing key", {"get", "Nope", "x"}, 1},
      {"delete the root", {"delete", ""}, 2},
      {"import missing file", {"import", dir_ + "/absent.reg"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Run(c.args).exit_code, c.exit_code);
  }
  // A store that does not exist is a third kind of failure: reading does not create it, unlike
  // set.
  store_ = dir_ + "/absent.sqlite";
  EXPECT_EQ(Run({"dump"}).exit_code, 3);
}

// HKLM lives in /etc, where a reader cannot create the WAL's side files.
TEST_F(KxregCommandTest, StoreInAFolderTheReaderCannotWriteStillReads) {
  ASSERT_EQ(Run({"set", "Software\\Morvelta", "AudioCodec", "dword", "1"}).exit_code, 0);
  std::unique_ptr<kx::testing::OtherUserProgram> copy;
  // Folder permissions do not hold root back, so taking away write access would prove nothing
  // there. Root therefore runs the reader as another user, and anyone else just locks the folder.
  if (::geteuid() == 0) {
    // Root reads anything; the reader is nobody, running a copy of the program from a folder
    // it can enter (the checkout may be private), with the store beside it.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    std::string error;
    copy = std::make_unique<kx::testing::OtherUserProgram>(KXREG_PROGRAM, &error);
    ASSERT_FALSE(copy->program().empty()) << error;
    if (!kx::testing::OtherUserCanRun(kNobody, copy->program())) {
      GTEST_SKIP() << "user " << kNobody << " cannot run programs from " << copy->dir()
                   << " (is /tmp mounted noexec or private?)";
    }
    const std::string store = copy->dir() + "/store.sqlite";
    // Only the main file is copied, so the value must already be in it and not in a side file.
    ASSERT_TRUE(std::filesystem::copy_file(store_, store));
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    store_ = store;
    program_ = copy->program();
    // The group and the extra groups are dropped along with the user, as any of them left over
    // could still give the reader root's access.
    prefix_ = copy->EnvironmentPrefix() + "/usr/bin/setpriv --reuid=" + std::to_string(kNobody) +
              " --regid=" + std::to_string(kNobody) + " --clear-groups ";
  } else {
    // Mode 0555 still lets the reader list and enter the folder, but not create files in it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  }
  // The folder becomes writable again straight after the run and ahead of the checks, so TearDown
  // can empty it even if they fail.
  const Result get = Run({"get", "Software\\Morvelta", "AudioCodec"});
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "dword:00000001\n");
}

}  // namespace
