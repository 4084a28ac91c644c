#pragma once

// Runs a shell command for a test (a real program to check against: sqlite3, md5sum,
// ffmpeg, python3, the kxreg tool) and collects what it printed on standard output.

#include <string>

namespace kx::testing {

struct CommandResult {
  std::string output;
  int exit_code = -1;  // -1 when it could not run or did not exit normally
};

CommandResult RunShell(const std::string& command);

// `text` as one word of a shell command: in single quotes, a quote inside written '\''.
std::string ShellQuoted(const std::string& text);

}  // namespace kx::testing
