/*
 * Runs a command line through the shell, gathering its output and exit code, and quotes words for
 * such lines.
 */
#include "tests/support/run_command.h"

#include <stdio.h>
#include <sys/wait.h>

namespace kx::testing {

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[65536];
  size_t got;
  while ((got = ::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  // Closing waits for the command's end; the output is read first, lest the command block or break
  // on the pipe.
  const int status = ::pclose(pipe);
  result.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace kx::testing
