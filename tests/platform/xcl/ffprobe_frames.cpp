/*
 * Runs shell commands to find a program and to have ffprobe list a video's frames, then sorts the
 * printed lines into key, P and odd frames.
 */
#include "tests/platform/xcl/ffprobe_frames.h"

#include <sstream>

#include "tests/support/run_command.h"

namespace kx::xcl::test {

bool HaveProgram(const std::string& program) {
  return kx::testing::RunShell("command -v '" + program + "' >/dev/null 2>&1").exit_code == 0;
}

ProbedFrames ProbeFrames(const std::string& path) {
  kx::testing::CommandResult result = kx::testing::RunShell(
      "ffprobe -v error -select_streams v:0 -show_frames -show_entries "
      "frame=key_frame,pict_type -of csv=p=0 '" +
      path + "'");
  ProbedFrames probed;
  probed.ran = result.exit_code == 0;
  probed.output = std::move(result.output);
  std::istringstream lines(probed.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Searching only at position 0 makes this a prefix test, so further fields after the picture
    // type do no harm.
    const bool key = line.rfind("1,I", 0) == 0;
    // An odd line, such as 0,B, is also entered in keys as 0, so positions there still match the
    // frames.
    if (!key && line.rfind("0,P", 0) != 0) probed.odd_lines.push_back(line);
    probed.keys.push_back(key ? 1 : 0);
  }
  return probed;
}

}  // namespace kx::xcl::test
