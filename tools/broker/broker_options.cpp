/*
 * Turns command-line arguments and config files into a BrokerOptions. Both ways in meet at Apply,
 * which either opens a config file through LoadConfig, whose lines come back to Apply, or passes
 * the pair to ApplyBrokerOption to be checked and stored. Settings take effect as they are read,
 * so when a call fails, the ones before the bad one are already in `options`. LoadConfig and
 * ParseBrokerArgs put their own place in front of an error they pass up, outermost first.
 */
#include "tools/broker/broker_options.h"

#include <charconv>
#include <fstream>

#include "tools/broker/broker_start_files.h"

namespace kxbroker {
namespace {

constexpr size_t kMaxNameChars = 255;
constexpr size_t kMaxConfigLineBytes = 4096;
constexpr int kMaxConfigDepth = 4;

// The whole text must be one decimal number: from_chars skips no blanks, takes no sign for an
// unsigned type and reports where it stopped, so the test of `end` refuses "80x". 65536 fails the
// range test, and `out` keeps its value on failure.
bool ParsePort(const std::string& text, uint16_t& out) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return false;
  }
  out = static_cast<uint16_t>(value);
  return true;
}

// Both bounds are included: with low 1 and high 512, "0" and "513" are refused and "512" passes. A
// number too big for 64 bits comes back from from_chars as an error and does not wrap.
bool ParseSize(const std::string& text, uint64_t low, uint64_t high, uint64_t& out) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return false;
  }
  out = value;
  return true;
}

// A carriage return counts as a blank, so a file with CRLF line ends reads the same as one
// without, even where getline leaves the return on the line.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool LoadConfig(const std::string& path, BrokerOptions& options, std::string& error, int depth);

bool Apply(const std::string& key, const std::string& value, BrokerOptions& options,
           std::string& error, int depth) {
  if (key == "config") {
    // Bounds the recursion, which also stops a file that names itself. From the command line the
    // first file's lines run at depth 1, so a chain of four files loads and a "config" line in the
    // fourth is refused. Through LoadBrokerConfig the first file's lines run at depth 0, so five
    // load.
    if (depth >= kMaxConfigDepth) {
      error = "config files nested too deep at " + value;
      return false;
    }
    return LoadConfig(value, options, error, depth + 1);
  }
  return ApplyBrokerOption(key, value, options, error);
}

bool LoadConfig(const std::string& path, BrokerOptions& options, std::string& error, int depth) {
  // The path is opened as written, so a relative one in a nested file counts from the working
  // directory, not from the folder of the file that names it.
  std::ifstream in(path);
  if (!in) {
    error = "cannot read config file " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (line.size() > kMaxConfigLineBytes) {
      error = where + "line too long";
      return false;
    }
    const std::string text = Trim(line);
    // Only a '#' at the start of the line makes a comment: in "name A # b" the value is "A # b".
    if (text.empty() || text[0] == '#') continue;
    const size_t space = text.find_first_of(" \t");
    const std::string key = text.substr(0, space);
    // A key alone gets an empty value, which the option's own check then judges.
    const std::string value = space == std::string::npos ? "" : Trim(text.substr(space));
    if (!Apply(key, value, options, error, depth)) {
      error = where + error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyBrokerOption(const std::string& key, const std::string& value, BrokerOptions& options,
                       std::string& error) {
  // Must come before the port branch: it looks at the value as well as the key, so "control-port
  // off" is taken here, while ParsePort would refuse "off".
  if (IsStartFileOption(key, value)) return ApplyStartFileOption(key, value, options, error);
  if (key == "port" || key == "control-port") {
    uint16_t port = 0;
    if (!ParsePort(value, port)) {
      error = "bad " + key + " \"" + value + "\" (0..65535)";
      return false;
    }
    (key == "port" ? options.port : options.control_port) = port;
    // A number also switches the control port on, so it overrides an earlier "control-port off".
    if (key == "control-port") options.control_port_enabled = true;
    return true;
  }
  if (key == "name") {
    // A NUL cannot come from argv, whose strings end at it, but a config line may hold one.
    if (value.empty() || value.size() > kMaxNameChars || value.find('\0') != std::string::npos) {
      error = "bad name \"" + value + "\" (1..255 characters)";
      return false;
    }
    options.name = value;
    return true;
  }
  if (key == "answer") {
    HelloAnswer answer;
    if (!HelloAnswer::Parse(value, answer)) {
      error = "bad answer \"" + value + "\" (RESULT[,VERSION[,INTERVAL_MS[,COUNT]]])";
      return false;
    }
    options.answers.push_back(answer);
    return true;
  }
  if (key == "keepalives") {
    if (value != "on" && value != "off") {
      error = "bad keepalives \"" + value + "\" (on or off)";
      return false;
    }
    options.keepalives = value == "on";
    return true;
  }
  if (key == "ready-file") {
    if (value.empty()) {
      error = "ready-file needs a path";
      return false;
    }
    options.ready_file = value;
    return true;
  }
  if (key == "stream-reply") {
    const auto mode = ParseStreamReplyMode(value);
    if (!mode) {
      error = "bad stream-reply \"" + value + "\" (accept, refuse or silent)";
      return false;
    }
    options.stream_answer.mode = *mode;
    return true;
  }
  if (key == "stream-tracks") {
    const auto tracks = ParseTrackList(value);
    if (!tracks) {
      error = "bad stream-tracks \"" + value + "\" (all, or distinct tracks 1..255 as 1,2,255)";
      return false;
    }
    options.stream_answer.tracks = *tracks;
    return true;
  }
  if (key == "stream-keepalives") {
    if (value != "forward" && value != "drop") {
      error = "bad stream-keepalives \"" + value + "\" (forward or drop)";
      return false;
    }
    options.stream_keepalives_forwarded = value == "forward";
    return true;
  }
  if (key == "stream-connections" || key == "stream-queue-bytes") {
    // Both keys share one path and differ in bounds and target. The upper bounds also keep the
    // cast to size_t below from cutting the number, even where size_t has 32 bits.
    const bool connections = key == "stream-connections";
    const uint64_t low = connections ? 1 : kMinStreamQueueBytes;
    const uint64_t high = connections ? kMaxConnections : kMaxStreamQueueBytes;
    uint64_t number = 0;
    if (!ParseSize(value, low, high, number)) {
      error = "bad " + key + " \"" + value + "\" (" + std::to_string(low) + ".." +
              std::to_string(high) + ")";
      return false;
    }
    (connections ? options.max_stream_connections : options.stream_queue_bytes) =
        static_cast<size_t>(number);
    return true;
  }
  if (key == "party-timeout") {
    uint64_t ms = 0;
    if (!ParseSize(value, 1, kMaxPartyTimeoutMs, ms)) {
      error = "bad party-timeout \"" + value + "\" (1.." + std::to_string(kMaxPartyTimeoutMs) + ")";
      return false;
    }
    options.party_timeout_ms = static_cast<uint32_t>(ms);
    return true;
  }
  if (key == "startup") {
    if (value.empty()) {
      error = "startup needs a path";
      return false;
    }
    options.startup_files.push_back(value);
    return true;
  }
  if (IsBandwidthOption(key)) return ApplyBandwidthOption(key, value, options.bandwidth, error);
  error = "unknown option \"" + key + "\"";
  return false;
}

bool LoadBrokerConfig(const std::string& path, BrokerOptions& options, std::string& error) {
  return LoadConfig(path, options, error, 0);
}

bool ParseBrokerArgs(int argc, const char* const* argv, BrokerOptions& options,
                     std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      error = "unexpected argument \"" + arg + "\"";
      return false;
    }
    std::string key = arg.substr(2);
    std::string value;
    // The first '=' splits, so "--ready-file=a=b" gives the path "a=b". "--port=" gives an empty
    // value, which ParsePort refuses, while a last "--port" without '=' fails for lack of a value.
    const size_t equals = key.find('=');
    if (equals != std::string::npos) {
      value = key.substr(equals + 1);
      key.resize(equals);
    } else if (i + 1 < argc) {
      // The next argument becomes the value whatever it looks like, leading dashes included, and
      // ++i keeps the loop from reading it as an option.
      value = argv[++i];
    } else {
      error = "option --" + key + " needs a value";
      return false;
    }
    std::string why;
    if (!Apply(key, value, options, why, 0)) {
      error = "--" + key + ": " + why;
      return false;
    }
  }
  return true;
}

// The ranges and defaults are written out by hand here, while several error messages take theirs
// from the constants. A changed constant, such as kMaxPartyTimeoutMs, needs the same change in
// this text and in the header's table.
const char* BrokerUsage() {
  return "usage: kxbroker [--key value | --key=value | --config FILE]...\n"
         "  --port N            listen port on 127.0.0.1 (0: the system chooses; default 0)\n"
         "  --control-port N|off  control port on 127.0.0.1 (default 0); off: none\n"
         "  --users FILE        the accounts (JSON), loaded at the start\n"
         "  --net-props FILE    the server properties (JSON), loaded at the start\n"
         "  --name NAME         the broker's endpoint name (default DEMO:1)\n"
         "  --answer A          next hello answer RESULT[,VERSION[,INTERVAL_MS[,COUNT]]]\n"
         "                      (default 0,4,2500,4); repeat for a script, the last repeats\n"
         "  --keepalives on|off keep-alives on idle links to clients (default on)\n"
         "  --ready-file PATH   written once listening: \"port N\" and \"control-port N\"\n"
         "  --stream-reply accept|refuse|silent  how stream hellos are answered (accept)\n"
         "  --stream-tracks all|T,T,...  tracks of the stream reply (default all)\n"
         "  --stream-keepalives forward|drop  senders' keep-alive frames (default forward)\n"
         "  --stream-connections N  stream connections at once (1..512, default 128)\n"
         "  --stream-queue-bytes N  bytes waiting for one receiver before it is\n"
         "                      disconnected (65508..268435456, default 4194304)\n"
         "  --party-timeout MS  a client without links this long leaves its calls and group\n"
         "                      rooms (1..600000, default 10000)\n"
         "  --startup FILE      control commands run before the ports listen (each \"ok\")\n"
         "  --bwt-reply accept|silent|N  how bandwidth hellos are answered: accepted, never,\n"
         "                      or with result byte N (1 busy, others refuse; default accept)\n"
         "  --bwt-busy N        the first N bandwidth hellos are answered busy (default 0)\n"
         "  --bwt-wrong-length off|K  downward: a frame of another length after K frames\n"
         "  --bwt-after-reply send|silent  packets after an accepting reply (default send)\n"
         "  --bwt-hold on|off   bandwidth replies wait for the bwt-release command (off)\n"
         "  --bwt-connections N bandwidth connections at once (1..512, default 16)\n"
         "  --bwt-min-duration-ms N  shortest duration a hello may ask (1..120000, 4000)\n"
         "  --config FILE       the same keys, one \"key value\" per line, # comments\n"
         "Once listening it prints \"kxbroker port N control-port N\" on standard output\n"
         "(\"kxbroker port N\" without a control port).\n"
         "exit: 0 stopped by SIGTERM/SIGINT or the shutdown command, 1 could not start,\n"
         "      2 bad option or config line\n";
}

}  // namespace kxbroker
