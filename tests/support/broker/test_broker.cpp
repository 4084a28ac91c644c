/*
 * Runs the broker as a child process and drives it over a loopback TCP connection that carries one
 * text line per command. Start launches the program, polls its ready file for the two ports,
 * connects to the control port and pings. After that the methods build a command line and pass it
 * to Command, mostly through Do when only success matters, while the listing methods split the
 * answer lines with Fields. Bytes received past the current line wait in pending_ for the next
 * read, so commands must run one after another. Stop closes the connection, ends the process and
 * remembers the result.
 */
#include "tests/support/broker/test_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/hex_text.h"

namespace kx::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
// Longer than the broker's longest wait command.
constexpr int kAnswerTimeoutMs = 130000;
constexpr char kDigits[] = "0123456789abcdef";

// Returns -1 for anything but a hex digit, which lets Unescape tell an escape from a plain percent
// sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses BrokerWord: a lone "-" is the empty text, and "a%20b" becomes "a b". A percent sign
// without two hex digits after it is kept as it is, so "50%" comes through unchanged.
std::string Unescape(std::string_view word) {
  if (word == "-") return "";
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    // i + 2 must still be inside the word: in "%41" it is 2 of 3 and passes, while "%4" is copied
    // literally.
    if (word[i] == '%' && i + 2 < word.size() && HexValue(word[i + 1]) >= 0 &&
        HexValue(word[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(word[i + 1]) << 4 | HexValue(word[i + 2]));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

// Never fails: empty text, text that does not start with a digit and values too large for 64 bits
// all give 0, and "12ab" gives 12. The listing methods rely on this, since a field absent from a
// line reads as 0.
uint64_t Number(const std::string& text) {
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// For fields that can be negative, such as the -1 that stands for no frames; Number would turn
// that into 0.
int64_t SignedNumber(const std::string& text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "kind key=value key=value ..." into the kind and the unescaped values.
std::string Fields(const std::string& line, std::map<std::string, std::string>& fields) {
  // Splitting at whitespace works because escaped values hold no spaces.
  std::istringstream words(line);
  std::string kind;
  words >> kind;
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    // Words without an equals sign are skipped. The split is at the first one, so a value may
    // contain more, and a repeated key keeps its last value.
    if (equals == std::string::npos) continue;
    fields[word.substr(0, equals)] = Unescape(std::string_view(word).substr(equals + 1));
  }
  return kind;
}

// "port N" and "control-port N" from the ready file; false until both are there.
bool ReadPorts(const std::string& path, uint16_t& port, uint16_t& control_port) {
  std::istringstream text(ReadFile(path));
  std::string key;
  unsigned value = 0;
  // Cleared on every call, so each poll by Start judges only what the file holds at that moment.
  // Zero means not reported yet.
  port = control_port = 0;
  while (text >> key >> value) {
    if (key == "port") port = static_cast<uint16_t>(value);
    if (key == "control-port") control_port = static_cast<uint16_t>(value);
  }
  return port != 0 && control_port != 0;
}

// The caller owns the returned descriptor; -1 means failure, with nothing left open.
int ConnectLoopback(uint16_t port) {
  // SOCK_CLOEXEC keeps the control connection from being inherited by programs the test starts
  // later.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// An empty form adds up all forms: 3 "container" and 2 "byte" keepalives from one client give 5. A
// client that was not seen gives 0.
uint64_t BrokerSeen::KeepAlivesIn(const std::string& client, const std::string& form) const {
  uint64_t total = 0;
  for (const auto& [key, count] : keepalives_in) {
    if (key.first == client && (form.empty() || key.second == form)) total += count;
  }
  return total;
}

// A counter the report did not mention reads as 0, so tests cannot tell it from one reported as
// zero.
uint64_t BrokerSeen::Counter(const std::string& name) const {
  const auto it = counters.find(name);
  return it == counters.end() ? 0 : it->second;
}

uint64_t BrokerSeen::Service(const std::string& name) const {
  const auto it = services.find(name);
  return it == services.end() ? 0 : it->second;
}

// Makes any text a single word that Unescape can turn back. Empty text needs a visible mark, so it
// becomes "-", and a real "-" is written as "%2d" to keep the two apart.
std::string BrokerWord(std::string_view text) {
  if (text.empty()) return "-";
  if (text == "-") return "%2d";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without the cast, a byte from 0x80 up would be negative and index
    // outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    // Spaces and control bytes would split the word or the line, a percent sign would look like an
    // escape and an equals sign like key=value. "a b=c" becomes "a%20b%3dc".
    if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '=') {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Two lower-case digits per byte with no separators: 0x0A, 0xFF becomes "0aff".
std::string BrokerHex(std::span<const uint8_t> bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

const char* DefaultBrokerProgram() { return KX_BROKER_PROGRAM; }

// error must not be null; it is written only on failure. Every early return destroys the
// half-started object, whose destructor closes the connection and stops the process.
std::unique_ptr<TestBroker> TestBroker::Start(const TestBrokerOptions& options,
                                              std::string* error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TestBroker> broker(new TestBroker());
  if (broker->dir_.path().empty()) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  broker->name_ = options.name;
  const std::string ready = broker->dir_.path() + "/ready";
  std::vector<std::string> argv = {
      options.program.empty() ? DefaultBrokerProgram() : options.program,
      "--name",
      options.name,
      "--port",
      std::to_string(options.port),
      "--keepalives",
      options.keepalives ? "on" : "off",
      "--ready-file",
      ready};
  // One --answer pair per entry, in the order the hellos are to receive them.
  for (const std::string& answer : options.answers) {
    argv.push_back("--answer");
    argv.push_back(answer);
  }
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  if (!broker->process_.Start(argv, broker->dir_.path() + "/kxbroker.log")) {
    *error = "cannot start " + argv.front();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!ReadPorts(ready, broker->port_, broker->control_port_)) {
    // Checking the process as well as the clock makes a broker that exits at once fail right away
    // instead of after the full 20 seconds.
    if (!broker->process_.Running() || std::chrono::steady_clock::now() > deadline) {
      // Stopped before the message is built, so that the exit status is available. Log adds the
      // status only after TestBroker::Stop, which has not run here, so the message includes it
      // itself.
      broker->process_.Stop();
      *error = "kxbroker did not come up (status " +
               std::to_string(broker->process_.exit_status()) + "): " + broker->Log();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  broker->control_fd_ = ConnectLoopback(broker->control_port_);
  // A successful connect shows only that the port is listening; the ping shows that commands are
  // being answered.
  if (broker->control_fd_ < 0 || !broker->Do("ping")) {
    *error = "no answer on the broker's control port: " + broker->Log();
    return nullptr;
  }
  return broker;
}

TestBroker::~TestBroker() { Stop(); }

// Gives the next line without its newline, or false on timeout, error or a closed connection. The
// time limit applies to each wait for data, not to the whole line.
bool TestBroker::ReadLine(std::string& line) {
  while (true) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      // One recv can bring several lines; the rest stays here and is used up before the socket is
      // read again.
      pending_.erase(0, newline + 1);
      return true;
    }
    pollfd entry{control_fd_, POLLIN, 0};
    if (::poll(&entry, 1, kAnswerTimeoutMs) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(control_fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

// Returns one "ok" or "error" line, or the lines of a listing. An empty listing gives an empty
// vector, just as a failed connection does.
std::vector<std::string> TestBroker::Command(const std::string& line) {
  if (control_fd_ < 0) return {};
  const std::string text = line + "\n";
  size_t sent = 0;
  // send may take only part of the text, so the loop goes on from where it stopped.
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a dead broker into an error return; otherwise SIGPIPE would
    // end the test program.
    const ssize_t n = ::send(control_fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  std::vector<std::string> lines;
  std::string answer;
  while (ReadLine(answer)) {
    // Only the first line can be a status. Later lines are listing data even if they begin with
    // "ok" or "error".
    if (lines.empty() && (answer.rfind("ok", 0) == 0 || answer.rfind("error", 0) == 0)) {
      return {answer};
    }
    if (answer == "end") return lines;
    lines.push_back(answer);
  }
  // The connection failed before "end", so the lines read so far are dropped rather than passed
  // off as a full listing.
  return {};
}

bool TestBroker::Do(const std::string& line) {
  const std::vector<std::string> answer = Command(line);
  return answer.size() == 1 && answer[0].rfind("ok", 0) == 0;
}

// The entries are sent unescaped, so each must already be one word: {"4", "0"} becomes "answers 4
// 0".
bool TestBroker::SetAnswers(const std::vector<std::string>& answers) {
  std::string line = "answers";
  for (const std::string& answer : answers) line += " " + answer;
  return Do(line);
}

bool TestBroker::Hold(const std::string& client, bool on) {
  return Do("hold " + BrokerWord(client) + (on ? " on" : " off"));
}

// Sends, for example, "wait links ABCD:1 5000". As with the other waits, ms has to stay below
// kAnswerTimeoutMs, or ReadLine gives up before the broker's answer arrives.
bool TestBroker::WaitLinks(const std::string& client, uint32_t ms) {
  return Do("wait links " + BrokerWord(client) + " " + std::to_string(ms));
}

bool TestBroker::WaitGone(const std::string& client, uint32_t ms) {
  return Do("wait gone " + BrokerWord(client) + " " + std::to_string(ms));
}

bool TestBroker::WaitHellos(size_t count, uint32_t ms) {
  return Do("wait hellos " + std::to_string(count) + " " + std::to_string(ms));
}

bool TestBroker::WaitKeepAlives(const std::string& client, uint64_t count, uint32_t ms) {
  return Do("wait keepalives " + BrokerWord(client) + " " + std::to_string(count) + " " +
            std::to_string(ms));
}

bool TestBroker::WaitService(const std::string& service, uint64_t count, uint32_t ms) {
  return Do("wait service " + BrokerWord(service) + " " + std::to_string(count) + " " +
            std::to_string(ms));
}

// Unlike client and service names, the counter name is not escaped and must be a single plain
// word.
bool TestBroker::WaitCounter(const std::string& counter, uint64_t count, uint32_t ms) {
  return Do("wait counter " + counter + " " + std::to_string(count) + " " + std::to_string(ms));
}

bool TestBroker::Poke(const std::string& client, std::span<const uint8_t> bytes) {
  return Do("poke " + BrokerWord(client) + " " + BrokerHex(bytes));
}

bool TestBroker::Push(const std::string& client, std::span<const uint8_t> bytes) {
  return Do("push " + BrokerWord(client) + " " + BrokerHex(bytes));
}

// keys goes into the command as written, because escaping it whole would destroy its spaces and
// equals signs. The caller escapes the values.
std::optional<uint32_t> TestBroker::SendEnvelope(const std::string& client,
                                                 const std::string& keys) {
  const std::vector<std::string> answer =
      Command("envelope " + BrokerWord(client) + (keys.empty() ? "" : " " + keys));
  std::map<std::string, std::string> fields;
  // An "ok" without an id also counts as failure; otherwise it would be returned as message id 0.
  if (answer.size() != 1 || Fields(answer[0], fields) != "ok" || !fields.count("id")) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(Number(fields["id"]));
}

bool TestBroker::LogRequest(const std::string& client) {
  return Do("log-request " + BrokerWord(client));
}

bool TestBroker::CloseLinks(const std::string& client, const std::string& which) {
  return Do("close " + BrokerWord(client) + " " + which);
}

// The listing mixes several kinds of line, and the first word decides where each goes. Unknown
// kinds are ignored, and a failed command gives an empty report.
BrokerSeen TestBroker::Report() {
  BrokerSeen seen;
  for (const std::string& line : Command("report")) {
    // A fresh map per line, so a missing key reads as empty, zero or false and not as the value
    // from the line before.
    std::map<std::string, std::string> f;
    const std::string kind = Fields(line, f);
    if (kind == "hello") {
      // The values are matched to the struct by position, here and in the other listings, so a
      // member added or moved in the header needs the same change here.
      seen.hellos.push_back({f["name"], static_cast<int>(Number(f["direction"])), f["target"],
                             f["identity"], f["key"] == "1", static_cast<int>(Number(f["version"])),
                             f["answer"], f["connect"] == "1"});
    } else if (kind == "stream-hello") {
      seen.stream_hellos.push_back({static_cast<int>(Number(f["kind"])), f["conference"], f["own"],
                                    f["other"], f["endpoint"], f["tracks"],
                                    static_cast<int>(Number(f["version"])), f["answer"],
                                    FromHex(f["hex"])});
    } else if (kind == "keepalive-in") {
      // Assigns rather than adds: the broker's line already carries the total for that client and
      // form.
      seen.keepalives_in[{f["name"], f["form"]}] = Number(f["count"]);
    } else if (kind == "keepalive-out") {
      seen.keepalives_out[f["name"]] = Number(f["count"]);
    } else if (kind == "service") {
      seen.services[f["name"]] = Number(f["count"]);
    } else if (kind == "envelope") {
      seen.envelopes.push_back(
          {f["from"], f["src"], f["dst"], f["service"], static_cast<int>(Number(f["kind"])),
           static_cast<uint32_t>(Number(f["id"])), static_cast<uint32_t>(Number(f["ttl"])),
           static_cast<size_t>(Number(f["bytes"]))});
    } else if (kind == "log-answer") {
      seen.log_answers.emplace_back(f["name"], static_cast<size_t>(Number(f["bytes"])));
    } else if (kind == "counter") {
      seen.counters[f["name"]] = Number(f["value"]);
    }
  }
  return seen;
}

std::vector<BrokerClientSeen> TestBroker::Clients() {
  std::vector<BrokerClientSeen> clients;
  for (const std::string& line : Command("clients")) {
    std::map<std::string, std::string> f;
    if (Fields(line, f) != "client") continue;
    clients.push_back({f["name"], f["write"] == "1", f["read"] == "1",
                       static_cast<size_t>(Number(f["queued"])), f["held"] == "1"});
  }
  return clients;
}

bool TestBroker::DeclareGroupStream(const std::string& conference, const std::string& name) {
  return Do("stream-name " + BrokerWord(conference) + " " + BrokerWord(name));
}

bool TestBroker::PauseStreams(const std::string& filter) {
  return Do("stream-pause" + (filter.empty() ? "" : " " + filter));
}

bool TestBroker::ResumeStreams(const std::string& filter) {
  return Do("stream-resume" + (filter.empty() ? "" : " " + filter));
}

// An answer of "count=0" gives 0, which means the filter matched nothing; nullopt means the
// command itself failed.
std::optional<size_t> TestBroker::DropStreams(const std::string& filter) {
  const std::vector<std::string> answer =
      Command("stream-drop" + (filter.empty() ? "" : " " + filter));
  std::map<std::string, std::string> fields;
  if (answer.size() != 1 || Fields(answer[0], fields) != "ok" || !fields.count("count")) {
    return std::nullopt;
  }
  return static_cast<size_t>(Number(fields["count"]));
}

std::vector<BrokerStreamSeen> TestBroker::Streams() {
  std::vector<BrokerStreamSeen> streams;
  for (const std::string& line : Command("streams")) {
    std::map<std::string, std::string> f;
    if (Fields(line, f) != "stream") continue;
    streams.push_back({Number(f["id"]), static_cast<int>(Number(f["kind"])), f["conference"],
                       f["own"], f["other"], f["endpoint"], f["group"] == "1", f["paused"] == "1",
                       Number(f["frames"]), Number(f["bytes"]), Number(f["keepalives"]),
                       static_cast<size_t>(Number(f["queued"])),
                       static_cast<size_t>(Number(f["queued-bytes"]))});
    // Set separately because the braces above stop at queued_bytes, the member before it.
    streams.back().peers = static_cast<size_t>(Number(f["peers"]));
  }
  return streams;
}

std::vector<BrokerBandwidthRunSeen> TestBroker::BandwidthRuns() {
  std::vector<BrokerBandwidthRunSeen> runs;
  for (const std::string& line : Command("bwt-runs")) {
    std::map<std::string, std::string> f;
    if (Fields(line, f) != "bwt") continue;
    // first-us and last-us go through SignedNumber, so the -1 of a run without frames survives.
    runs.push_back({Number(f["id"]), static_cast<int>(Number(f["direction"])),
                    static_cast<uint32_t>(Number(f["duration"])),
                    static_cast<uint32_t>(Number(f["packet"])),
                    static_cast<uint32_t>(Number(f["interval"])), f["server"],
                    static_cast<int>(Number(f["version"])), f["reply"], f["end"],
                    Number(f["frames"]), Number(f["bytes"]), Number(f["bad-frames"]),
                    SignedNumber(f["first-us"]), SignedNumber(f["last-us"])});
  }
  return runs;
}

std::optional<BrokerBandwidthSummary> TestBroker::BandwidthSummary() {
  const std::vector<std::string> answer = Command("bwt-summary");
  std::map<std::string, std::string> f;
  if (answer.size() != 1 || Fields(answer[0], f) != "ok") return std::nullopt;
  return BrokerBandwidthSummary{Number(f["hellos"]), Number(f["open"]), Number(f["max-open"]),
                                Number(f["ended"]), Number(f["held"])};
}

bool TestBroker::WaitBandwidth(const std::string& what, uint64_t count, uint32_t ms) {
  return Do("bwt-wait " + what + " " + std::to_string(count) + " " + std::to_string(ms));
}

// May be called more than once: later calls, including the destructor's, return the first result
// without touching the process again.
bool TestBroker::Stop() {
  if (stopped_) return stop_result_;
  stopped_ = true;
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    // From here on Command returns empty at once instead of writing to a closed descriptor.
    control_fd_ = -1;
  }
  process_.Stop();
  stop_result_ = process_.exit_status() == 0;
  return stop_result_;
}

// Reads the log file again on every call, so a later call can show more.
std::string TestBroker::Log() const {
  std::string text = LogText(dir_.path() + "/kxbroker.log");
  // A broker killed after the grace period printed nothing about it.
  if (stopped_) text += "(kxbroker exit status " + std::to_string(process_.exit_status()) + ")\n";
  return text;
}

}  // namespace kx::testing
