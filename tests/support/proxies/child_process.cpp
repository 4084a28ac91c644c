/*
 * Starts programs with fork and execv and collects how they end. A ChildProcess keeps pid_
 * positive from Start until the child is reaped. Running and Stop both reap through Reaped, which
 * stores the status and clears the pid, so that no later signal goes to a pid the system has
 * reused. RunProgram instead waits for its program before it returns, and ReadFile and LogText
 * turn files into text for messages.
 */
#include "tests/support/proxies/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace kx::testing {
namespace {

// The pointers refer into argv's strings, so argv must outlive them; execv needs the null at the
// end.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  if (argv.empty() || pid_ > 0) return false;
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return false;
  std::vector<char*> pointers = ArgvPointers(argv);
  // Made before the fork: the child may only write it.
  const std::string not_run = "cannot run " + argv.front() + "\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on its copies, so descriptors 0, 1 and 2 survive execv while `log`
    // itself does not.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(pointers[0], pointers.data());
    [[maybe_unused]] const ssize_t n = ::write(2, not_run.data(), not_run.size());
    ::_exit(127);
  }
  ::close(log);
  if (pid < 0) return false;
  pid_ = pid;
  stop_requested_ = false;
  exit_status_ = -1;
  return true;
}

void ChildProcess::Reaped(int status) {
  if (WIFEXITED(status)) {
    exit_status_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL (9) gives 137.
    exit_status_ = 128 + WTERMSIG(status);
  }
  pid_ = -1;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  if (reaped == pid_) {
    Reaped(status);
  } else {
    // waitpid failed, so there is no status to keep and exit_status_ stays -1.
    pid_ = -1;
  }
  return false;
}

void ChildProcess::RequestStop() {
  if (pid_ > 0 && !stop_requested_) {
    ::kill(pid_, SIGTERM);
    stop_requested_ = true;
  }
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  RequestStop();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Running reaps the child once it has exited, which sets pid_ to -1 and so skips the SIGKILL
  // below.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      Reaped(status);
    } else {
      pid_ = -1;
    }
  }
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  int pipe_fds[2];
  if (argv.empty() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> pointers = ArgvPointers(argv);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    // Only standard output is dropped; the program's errors still reach the test's own standard
    // error.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  if (pid > 0 && !input.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], input.data(), input.size());
  }
  ::close(pipe_fds[1]);
  if (pid < 0) return -1;
  int status = 0;
  // A program ended by a signal gives -1 here, not 128 + the signal as in Reaped.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string LogText(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) return "(cannot read " + path + ")\n";
  std::string text = ReadFile(path);
  if (text.empty()) return "(" + path + " is empty)\n";
  return text;
}

}  // namespace kx::testing
