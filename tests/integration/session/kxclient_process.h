#pragma once

// kxclient started for a test with pipes: commands go in on its standard input, and a reader
// thread collects its JSON lines so that the test can wait, with a bound, for the first line
// after its cursor that matches a predicate. Each process gets a folder of its own with its
// stores, key file, configuration home, machine id and listen port.
//
// kxclient runs its command lines one at a time and answers each with exactly one line
// ({"command"}, {"meta"} or {"error"}) before it reads the next, while posts from the
// engine's threads fall anywhere in between. So the n-th answer line is the answer to the n-th
// command line sent: that, not the command's name, tells a reply from a late one to an
// earlier command of the same name.
//
// Threads: one test thread drives it; the reader thread only appends lines under the lock.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kx::testing {

using Json = nlohmann::ordered_json;

class KxclientProcess {
 public:
  // `dir` holds the process's files; the machine id there is written when missing.
  KxclientProcess(std::string program, std::string dir, uint16_t listen_port);
  ~KxclientProcess();
  KxclientProcess(const KxclientProcess&) = delete;
  KxclientProcess& operator=(const KxclientProcess&) = delete;

  // An environment variable for the process, over what it would get otherwise; before Start.
  void SetEnvironment(std::string name, std::string value);
  bool Start(std::string* error);
  // One command line (a newline is added). False when it could not be written, or when it
  // holds a newline (it would be more than one command).
  bool Send(const std::string& line);

  // The first line after the cursor for which `match` holds, within `timeout_ms`; the cursor
  // moves past it. Nullopt when none came (the cursor stays).
  std::optional<Json> WaitFor(const std::function<bool(const Json&)>& match, int timeout_ms);
  // The answer to the last command line sent, when it is the reply of `command` (not an
  // error line) and came within `timeout_ms`; the cursor moves past it (never back).
  std::optional<Json> WaitForReply(const std::string& command, int timeout_ms);
  // Every line so far, and the ones after the cursor.
  std::vector<Json> Lines() const;
  // When the test read line `index` (Lines() order); the epoch for an index not read yet.
  std::chrono::steady_clock::time_point ArrivedAt(size_t index) const;
  std::vector<Json> LinesAfterCursor() const;
  size_t cursor() const;
  // Moves the cursor back to `cursor`: a command's reply line is written on kxclient's command
  // thread and may come after posts the command caused on the engine's threads.
  void Rewind(size_t cursor);

  // Sends "quit", closes its input and waits for the exit; its exit status, or -1 when it had
  // to be killed after `timeout_ms`.
  int Finish(int timeout_ms);
  // Sends `signal` to the process (SIGSTOP, SIGCONT); false when it is not running.
  bool Signal(int signal);
  // Ends it at once with SIGKILL and reaps it, as a crash would; true when it was running.
  bool Kill();
  // Started and not yet finished.
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  uint16_t listen_port() const { return listen_port_; }
  // Its standard error, then every line it printed.
  std::string Log() const;

 private:
  void ReadLoop();

  std::string program_;
  std::string dir_;
  uint16_t listen_port_;
  std::vector<std::pair<std::string, std::string>> environment_;
  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
  std::vector<std::chrono::steady_clock::time_point> arrived_;
  // Where in lines_ each answer line stands, in the order they came.
  std::vector<size_t> answers_;
  // Command lines sent that kxclient answers (blank and comment lines it does not).
  size_t answered_lines_sent_ = 0;
  size_t cursor_ = 0;
  bool ended_ = false;
};

// A command line as a failure message shows it: kxclient prints "***" for passwords, and so do
// the tests; a line that may carry one (a login, a proxy set or answer, a call through
// KXProcess) shows only its command's name and "***".
std::string ShownCommand(const std::string& line);

// A reply line of the export `command`.
bool IsReplyTo(const Json& line, const std::string& command);
// A WM_KX_EVENT post whose wParam is `word`.
bool IsEvent(const Json& line, uint32_t word);
// A WM_KX_EVENT post whose code (low 16 bits) is `code`.
bool IsEventCode(const Json& line, uint32_t code);
// The wParam of a post line.
uint32_t WordOf(const Json& line);

}  // namespace kx::testing
