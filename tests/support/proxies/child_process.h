#pragma once

// A program started by a test and stopped by its pid: SIGTERM, a bounded wait for the exit,
// then SIGKILL. Its output goes to a log file so a failed start can be explained (a program
// that cannot be run says so there).
//
// Threads: the thread that started it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kx::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program's path. False when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::string& log_path);
  // Still running (reaps it when it has exited).
  bool Running();
  // Sends SIGTERM once, so that several children can shut down side by side.
  void RequestStop();
  // RequestStop, then waits up to `grace` for the exit before SIGKILL.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  pid_t pid() const { return pid_; }
  // How it ended, once reaped: its exit code, 128 + the signal that ended it, or -1 while it
  // runs (or was never started).
  int exit_status() const { return exit_status_; }

 private:
  void Reaped(int status);

  pid_t pid_ = -1;
  bool stop_requested_ = false;
  int exit_status_ = -1;
};

// Runs a program to its end with `input` on its standard input; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& input);

// A file's whole text; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A log file's text for a failure message: the whole file, or a line that says it is empty
// or cannot be read (an empty message would hide which).
std::string LogText(const std::string& path);

}  // namespace kx::testing
