// What ffprobe makes of a video file's frames, for tests that check a VP8 stream with a tool no
// one here wrote.
//
// Threads: plain functions, no shared state.
#pragma once

#include <string>
#include <vector>

namespace kx::xcl::test {

// Whether `program` is on the PATH.
bool HaveProgram(const std::string& program);

// The first video stream's frames as ffprobe lists them.
struct ProbedFrames {
  bool ran = false;       // ffprobe ran and exited 0
  std::string output;     // all it printed, for a failure's message
  std::vector<int> keys;  // a frame each, in order: 1 for a key (I) frame, 0 for a P frame
  std::vector<std::string> odd_lines;  // frame lines that are neither
};

ProbedFrames ProbeFrames(const std::string& path);

}  // namespace kx::xcl::test
