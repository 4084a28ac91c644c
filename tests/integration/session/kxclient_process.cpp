/*
 * Runs a child program over two pipes and turns its output into a growing list of JSON lines that
 * a test can search. Start forks the child and begins the reader thread, which appends to lines_,
 * arrived_ and answers_ under mutex_ and signals changed_; the waiting methods sleep on that
 * signal and move cursor_. Send counts the lines that get an answer, and WaitForReply turns that
 * count into an index into answers_. Start comes first; at the end the child is reaped before the
 * reader is joined, since the reader runs until its pipe ends or fails.
 */
#include "tests/integration/session/kxclient_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

extern char** environ;

namespace kx::testing {
namespace {

// kxclient prints this number in decimal: {"post":1040} matches.
constexpr uint32_t kEventMessage = 0x410;

// Replaces an existing entry in place, so a name set twice keeps one entry and the later value
// wins.
void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  // The "=" is part of the match, so setting HOME leaves an entry such as HOMEPAGE=x alone.
  const std::string prefix = name + "=";
  for (std::string& entry : env) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = prefix + value;
      return;
    }
  }
  env.push_back(prefix + value);
}

// A line kxclient's command thread writes for one command line, as opposed to a post.
bool IsAnswer(const Json& line) {
  return line.is_object() &&
         (line.contains("command") || line.contains("meta") || line.contains("error"));
}

// kxclient skips a line with no word and one whose first word starts with '#'.
bool IsAnswered(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return false;
  // A lone quote puts text at line.size(); the size test below then counts the line as answered
  // without reading past its end.
  const size_t text = line[first] == '"' ? first + 1 : first;
  return text >= line.size() || line[text] != '#';
}

}  // namespace

bool IsReplyTo(const Json& line, const std::string& command) {
  // The contains test comes first because [] on a const Json needs the key to exist.
  return line.contains("command") && line["command"] == command;
}

bool IsEvent(const Json& line, uint32_t word) {
  return line.contains("post") && line["post"] == kEventMessage && WordOf(line) == word;
}

bool IsEventCode(const Json& line, uint32_t code) {
  return line.contains("post") && line["post"] == kEventMessage && (WordOf(line) & 0xFFFF) == code;
}

uint32_t WordOf(const Json& line) {
  // A line without a text wParam yields all ones instead of throwing.
  if (!line.contains("wParam") || !line["wParam"].is_string()) return 0xFFFFFFFF;
  // Base 16 without a prefix: "00000410" gives 1040. Text that is not hexadecimal makes stoul
  // throw.
  return static_cast<uint32_t>(std::stoul(line["wParam"].get<std::string>(), nullptr, 16));
}

KxclientProcess::KxclientProcess(std::string program, std::string dir, uint16_t listen_port)
    : program_(std::move(program)), dir_(std::move(dir)), listen_port_(listen_port) {}

// The kill comes before the join, as the reader blocks in read while the child holds its end open.
// output_fd_ is closed last, so the reader cannot read from a closed or reused descriptor.
KxclientProcess::~KxclientProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (input_fd_ >= 0) ::close(input_fd_);
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) ::close(output_fd_);
}

void KxclientProcess::SetEnvironment(std::string name, std::string value) {
  environment_.emplace_back(std::move(name), std::move(value));
}

bool KxclientProcess::Start(std::string* error) {
  std::filesystem::create_directories(dir_);
  const std::string machine_id = dir_ + "/machine-id";
  // Written once only, so a process started again on the same folder keeps its machine id.
  if (!std::filesystem::exists(machine_id)) {
    std::ofstream(machine_id) << std::hash<std::string>{}(dir_) << "0123456789abcdef\n";
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  SetEnv(env, "MORVELTA_HKCU_DB", dir_ + "/hkcu.sqlite");
  SetEnv(env, "MORVELTA_HKLM_DB", dir_ + "/hklm.sqlite");
  SetEnv(env, "MORVELTA_KEY_FILE", dir_ + "/user.key");
  SetEnv(env, "XDG_CONFIG_HOME", dir_ + "/config");
  SetEnv(env, "XDG_RUNTIME_DIR", dir_);
  SetEnv(env, "MORVELTA_LISTEN_PORT", std::to_string(listen_port_));
  SetEnv(env, "MORVELTA_LOCAL_ADDRESSES", "127.0.0.1");
  SetEnv(env, "MORVELTA_MACHINE_ID_FILE", machine_id);
  // Last, so that the test's own variables replace the ones set above.
  for (const auto& [name, value] : environment_) SetEnv(env, name, value);
  // envp points into the strings of env, which must not change from here on. All of this is built
  // before the fork, since the child should not allocate memory between fork and exec.
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = program_;
  char* argv[] = {program.data(), nullptr};
  const std::string log = dir_ + "/kxclient.log";

  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps these descriptors out of other children; a copy of the write end held
  // elsewhere would hide the end of input from this one. The dup2 copies below do not carry the
  // flag and survive the exec.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  // A program that cannot be executed shows up as exit status 127, not as a false return from
  // Start.
  if (pid_ == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // With the child's ends closed in this process, read returns 0 once the child has gone.
  input_fd_ = to_child[1];
  output_fd_ = from_child[0];
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

void KxclientProcess::ReadLoop() {
  // Holds a line split over two reads until its newline comes.
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string text = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      Json line = Json::parse(text, nullptr, false);
      // Output that is not JSON is kept for Log, under a key that IsAnswer does not count.
      if (line.is_discarded()) line = Json{{"unparsed", text}};
      std::lock_guard lock(mutex_);
      // The size before the push is the index this line is about to get.
      if (IsAnswer(line)) answers_.push_back(lines_.size());
      lines_.push_back(std::move(line));
      arrived_.push_back(std::chrono::steady_clock::now());
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Wakes the waiting methods, which then give up without sitting out their timeout.
  ended_ = true;
  changed_.notify_all();
}

bool KxclientProcess::Send(const std::string& line) {
  if (line.find('\n') != std::string::npos) return false;
  // Counted even when the write fails part way: what got through may still be answered.
  if (IsAnswered(line)) ++answered_lines_sent_;
  const std::string text = line + "\n";
  size_t sent = 0;
  // A pipe may take only part of the text, so the rest is sent from where the last write stopped.
  while (sent < text.size()) {
    const ssize_t n = ::write(input_fd_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Json> KxclientProcess::WaitFor(const std::function<bool(const Json&)>& match,
                                             int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mutex_);
  // A local position: a wait that finds nothing leaves cursor_ alone, and lines already tested are
  // not tested again after a wake-up.
  size_t scanned = cursor_;
  for (;;) {
    for (; scanned < lines_.size(); ++scanned) {
      // match runs with mutex_ held, so it must not call a method of this object that locks it.
      if (match(lines_[scanned])) {
        cursor_ = scanned + 1;
        return lines_[scanned];
      }
    }
    // Tested after the scan, so the last lines before the end can still match.
    if (ended_) return std::nullopt;
    // Lines that arrived just as the time ran out get one more scan.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        scanned == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::optional<Json> KxclientProcess::WaitForReply(const std::string& command, int timeout_ms) {
  if (!running() || answered_lines_sent_ == 0) return std::nullopt;
  // With a command, a blank line and a second command sent, the count is 2 and the reply is
  // answers_[1].
  const size_t answer = answered_lines_sent_ - 1;
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return answers_.size() > answer || ended_; }) ||
      answers_.size() <= answer) {
    return std::nullopt;
  }
  const size_t at = answers_[answer];
  if (!IsReplyTo(lines_[at], command)) return std::nullopt;
  // A test that has already read past the reply keeps its place.
  cursor_ = std::max(cursor_, at + 1);
  return lines_[at];
}

std::vector<Json> KxclientProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::chrono::steady_clock::time_point KxclientProcess::ArrivedAt(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < arrived_.size() ? arrived_[index] : std::chrono::steady_clock::time_point{};
}

std::vector<Json> KxclientProcess::LinesAfterCursor() const {
  std::lock_guard lock(mutex_);
  // Relies on cursor_ staying at or below lines_.size().
  return std::vector<Json>(lines_.begin() + static_cast<std::ptrdiff_t>(cursor_), lines_.end());
}

size_t KxclientProcess::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void KxclientProcess::Rewind(size_t cursor) {
  std::lock_guard lock(mutex_);
  if (cursor < cursor_) cursor_ = cursor;
}

// The pid_ test matters: kill with -1 would signal every process this user may signal.
bool KxclientProcess::Signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

bool KxclientProcess::Kill() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Keeps later calls and the destructor away from a process id the system may reuse.
  pid_ = -1;
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return true;
}

int KxclientProcess::Finish(int timeout_ms) {
  if (pid_ <= 0) return -1;
  Send("quit");
  ::close(input_fd_);
  input_fd_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // WNOHANG returns at once, so the loop can watch the deadline between polls.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  // Death by a signal is reported as a shell does: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ShownCommand(const std::string& line) {
  static constexpr std::string_view kPasswordCommands[] = {"KXLoginToServer", "KXSetProxySet",
                                                           "proxy-answer"};
  static constexpr std::string_view kCallPath = "\\Call";
  std::istringstream words(line);
  std::string name;
  std::string op;
  std::string path;
  words >> name >> op >> path;
  // The length test comes first, or the subtraction below would wrap for a short path. In
  // "KXProcess 2 Protocol\Call [...]" the third word ends in \Call, so the arguments are hidden.
  bool hide = path.size() >= kCallPath.size() && name == "KXProcess" &&
              path.compare(path.size() - kCallPath.size(), kCallPath.size(), kCallPath) == 0;
  for (const std::string_view command : kPasswordCommands) hide = hide || name == command;
  return hide ? name + " ***" : line;
}

std::string KxclientProcess::Log() const {
  std::ifstream in(dir_ + "/kxclient.log");
  std::stringstream text;
  // Streaming an empty file's buffer fails the stream, which would swallow the lines below.
  text << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // What it printed tells most about a failure.
  text << "\n--- output lines:\n";
  for (const Json& line : Lines()) text << line.dump() << "\n";
  return text.str();
}

}  // namespace kx::testing
