#pragma once

// Tests of files the program looks for in its own folder run in a copy of the test program in
// a fresh temporary folder: what they put next to the program goes there, never into the
// build tree, which whoever runs the tests may not own. The test in the original program runs
// the copy with only itself selected and fails with the copy's output when the copy's run
// fails; the folder goes with its contents afterwards.
//
//   TEST_F(...) {
//     if (!RunsInProgramCopy()) return;
//     ... what the test does, in the copy ...
//   }
//
// Threads: the test's.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "client/components/common/data_folders.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace brisvane {

// Set in the copy's environment to the folder the copy runs from.
inline constexpr char kProgramCopyVariable[] = "KX_TEST_PROGRAM_COPY";

// Running as the copy.
inline bool InProgramCopy() { return ::getenv(kProgramCopyVariable) != nullptr; }

// In the copy: true when the program folder is the copy's own (the test goes on there), a
// failure otherwise. In the original: runs the current test in a copy and answers false (the
// test returns; the copy's outcome is this test's).
inline bool RunsInProgramCopy() {
  if (InProgramCopy()) {
    const std::string folder = ::getenv(kProgramCopyVariable);
    const std::string program_folder = ProgramFolder().toStdString();
    EXPECT_EQ(program_folder, folder) << "the copy must not write next to the original";
    return program_folder == folder;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  kx::testing::TempDir folder("program-copy");
  if (test == nullptr || folder.path().empty()) {
    ADD_FAILURE() << "cannot make a folder for the copy";
    return false;
  }
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  const std::filesystem::path copy = std::filesystem::path(folder.path()) / self.filename();
  if (!failed) std::filesystem::copy_file(self, copy, failed);
  if (failed) {
    ADD_FAILURE() << "cannot copy " << self << " to " << copy << ": " << failed.message();
    return false;
  }
  // As the copy will see its folder: the path of the running program has no symbolic links.
  const std::string where = std::filesystem::canonical(folder.path(), failed).string();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const kx::testing::CommandResult result = kx::testing::RunShell(
      std::string(kProgramCopyVariable) + "=" + kx::testing::ShellQuoted(where) + " " +
      kx::testing::ShellQuoted(copy.string()) +
      " --gtest_filter=" + kx::testing::ShellQuoted(filter) + " 2>&1");
  // A filter that selects nothing passes too: the copy must have run exactly this test.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output;
  return false;
}

}  // namespace brisvane
