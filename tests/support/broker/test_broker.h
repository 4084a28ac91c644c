#pragma once

// The test broker (tools/broker, program kxbroker) started for a test on loopback, driven over
// its control port, and stopped by pid. Used by the broker's own tests, the transport's
// integration tests and the bandwidth and network tests.
//
//   kx::testing::TestBrokerOptions options;
//   options.name = "ABCD:1";                      // the broker's endpoint name
//   options.answers = {"4", "0"};                 // hello answers in order, the last repeats
//   std::string error;
//   auto broker = kx::testing::TestBroker::Start(options, &error);
//   ASSERT_NE(broker, nullptr) << error;
//   // store Endpoints\ABCD:1\ConnectTCP1 = {127.0.0.1, broker->port(), "Tcp"} ...
//   ASSERT_TRUE(broker->WaitLinks(client_name, 5000));
//   kx::testing::BrokerSeen seen = broker->Report();
//   EXPECT_TRUE(broker->Stop());                  // exit status 0: no sanitizer report
//
// Link names follow the client's side: its write link is the one it sends on (hello
// direction 0), its read link the one the broker sends on (direction 1). Command() takes any
// line of the control protocol (tools/broker/control_commands.h lists them); the helpers
// below cover the common ones. Texts in command lines go through BrokerWord, byte strings
// through BrokerHex.
//
// A test program that starts the broker is declared with kx_test_uses_broker(target) in its
// CMakeLists.txt: that links this library, builds kxbroker with the program (also in the
// ThreadSanitizer tree) and defines KXBROKER_PROGRAM, its path.
//
// Threads: one test thread uses an object.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"

namespace kx::testing {

struct TestBrokerOptions {
  std::string name = "DEMO:1";
  uint16_t port = 0;  // 0: the broker picks one and reports it
  // "RESULT[,VERSION[,INTERVAL_MS[,COUNT]]]" per hello in order; empty: 0,4,2500,4 always.
  std::vector<std::string> answers;
  bool keepalives = true;
  // More "--key", "value" words for the command line.
  std::vector<std::string> extra_args;
  // Empty: the kxbroker built with this tree.
  std::string program;
};

// One hello the broker saw.
struct BrokerHelloSeen {
  std::string name;
  int direction = -1;
  std::string target;
  std::string identity;  // 32 hex digits, empty (no credential) or "?" (another form)
  bool key = false;      // something followed the identity
  int version = 0;
  std::string answer;  // as RESULT,VERSION,INTERVAL,COUNT
  bool through_connect = false;
};

// One envelope the broker read from a client.
struct BrokerEnvelopeSeen {
  std::string from;
  std::string source;
  std::string destination;
  std::string service;
  int kind = 0;
  uint32_t id = 0;
  uint32_t ttl_ms = 0;
  size_t bytes = 0;
};

// One "_KX_STREAMS_" hello the broker saw.
struct BrokerStreamHelloSeen {
  int kind = -1;  // 0 a sending client, 1 a receiving one
  std::string conference;
  std::string own_user;
  std::string other_user;
  std::string endpoint;
  std::string tracks;  // "all" or "1,2,255"
  int version = 0;
  std::string answer;          // accept, refuse or silent
  std::vector<uint8_t> bytes;  // the whole handshake
};

// What the "report" command answers.
struct BrokerSeen {
  std::vector<BrokerHelloSeen> hellos;
  std::vector<BrokerStreamHelloSeen> stream_hellos;
  // (client, form) -> count; forms "container" and "byte".
  std::map<std::pair<std::string, std::string>, uint64_t> keepalives_in;
  std::map<std::string, uint64_t> keepalives_out;
  std::map<std::string, uint64_t> services;  // envelopes per broker service
  std::vector<BrokerEnvelopeSeen> envelopes;
  std::vector<std::pair<std::string, size_t>> log_answers;
  std::map<std::string, uint64_t> counters;

  uint64_t KeepAlivesIn(const std::string& client, const std::string& form = "") const;
  uint64_t Counter(const std::string& name) const;
  uint64_t Service(const std::string& name) const;
};

struct BrokerClientSeen {
  std::string name;
  bool write_link = false;
  bool read_link = false;
  size_t queued = 0;
  bool held = false;
};

// One stream connection the relay serves now ("streams").
struct BrokerStreamSeen {
  uint64_t id = 0;
  int kind = -1;
  std::string conference;
  std::string own_user;
  std::string other_user;
  std::string endpoint;
  bool group = false;   // a group receiver
  bool paused = false;  // a sender the relay does not read
  uint64_t frames = 0;  // read from a sender, written to a receiver
  uint64_t bytes = 0;
  uint64_t keepalives = 0;
  size_t queued = 0;
  size_t queued_bytes = 0;
  size_t peers = 0;  // the connections paired with it now
};

// One connection of the bandwidth side that sent a hello ("bwt-runs").
struct BrokerBandwidthRunSeen {
  uint64_t id = 0;
  int direction = -1;  // the hello's: 1 the client sends, 0 the broker sends
  uint32_t duration_ms = 0;
  uint32_t packet_bytes = 0;
  uint32_t interval_ms = 0;
  std::string server;
  int version = 0;
  std::string reply;  // "accept", "silent" or the result byte
  std::string end;    // how it ended ("client-closed", "duration", ...); empty while open
  // Whole frames read (direction 1) or written (0), headers included.
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t bad_frames = 0;  // read with a wrong track or checksum
  // Microseconds from the hello to the first and the last frame; -1 without frames.
  int64_t first_us = -1;
  int64_t last_us = -1;
};

// The bandwidth side's totals ("bwt-summary").
struct BrokerBandwidthSummary {
  uint64_t hellos = 0;
  uint64_t open = 0;
  uint64_t max_open = 0;  // the most connections with a hello open at once
  uint64_t ended = 0;
  uint64_t held = 0;  // replies waiting for "bwt-release"
};

// A text as one word of a command line.
std::string BrokerWord(std::string_view text);
std::string BrokerHex(std::span<const uint8_t> bytes);
// The kxbroker built with this tree.
const char* DefaultBrokerProgram();

class TestBroker {
 public:
  // Starts kxbroker and connects to its control port; null with *error saying why.
  static std::unique_ptr<TestBroker> Start(const TestBrokerOptions& options, std::string* error);
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  uint16_t port() const { return port_; }
  uint16_t control_port() const { return control_port_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& name() const { return name_; }

  // One control command: the "ok ..." or "error ..." line, or the lines of a listing without
  // its "end". Empty when the control connection failed.
  std::vector<std::string> Command(const std::string& line);
  // Whether the command was answered "ok".
  bool Do(const std::string& line);

  bool Silent() { return Do("silent"); }
  bool Resume() { return Do("resume"); }
  bool SetKeepAlives(bool on) { return Do(on ? "keepalives on" : "keepalives off"); }
  bool SetAnswers(const std::vector<std::string>& answers);
  bool Hold(const std::string& client, bool on);
  // Both links of the client are up / none is left.
  bool WaitLinks(const std::string& client, uint32_t ms);
  bool WaitGone(const std::string& client, uint32_t ms);
  bool WaitHellos(size_t count, uint32_t ms);
  bool WaitKeepAlives(const std::string& client, uint64_t count, uint32_t ms);
  bool WaitService(const std::string& service, uint64_t count, uint32_t ms);
  bool WaitCounter(const std::string& counter, uint64_t count, uint32_t ms);
  // Bytes on the client's write link (where a broker never writes).
  bool Poke(const std::string& client, std::span<const uint8_t> bytes);
  // Bytes as they are on the client's read link.
  bool Push(const std::string& client, std::span<const uint8_t> bytes);
  // An envelope built by the broker (keys of the "envelope" command, e.g. "dst-service=PING
  // kind=reply id=5 damage=header-checksum"); its message id, or nullopt.
  std::optional<uint32_t> SendEnvelope(const std::string& client, const std::string& keys = "");
  bool LogRequest(const std::string& client);
  // which: "write", "read" or "both".
  bool CloseLinks(const std::string& client, const std::string& which = "both");
  bool Reset() { return Do("reset"); }
  BrokerSeen Report();
  std::vector<BrokerClientSeen> Clients();

  // The stream relay. A filter is words of the control protocol ("own=alice kind=0"; see
  // tools/broker/stream_filter.h), with texts through BrokerWord; empty: every connection.
  // mode: "accept", "refuse" or "silent"; tracks: "all" or "1,2,255".
  bool SetStreamReply(const std::string& mode) { return Do("stream-reply " + mode); }
  bool SetStreamTracks(const std::string& tracks) { return Do("stream-tracks " + tracks); }
  bool DeclareGroupStream(const std::string& conference, const std::string& name);
  bool PauseStreams(const std::string& filter);
  bool ResumeStreams(const std::string& filter = "");
  // How many connections were closed, or nullopt.
  std::optional<size_t> DropStreams(const std::string& filter = "");
  std::vector<BrokerStreamSeen> Streams();

  // The bandwidth side. Its answers are set with Do("bwt-reply 2"), Do("bwt-busy 5") and the
  // other commands of tools/broker/bandwidth_commands.h.
  std::vector<BrokerBandwidthRunSeen> BandwidthRuns();
  std::optional<BrokerBandwidthSummary> BandwidthSummary();
  // what: "hellos", "ended", "held" or "closed" (see bandwidth_commands.h).
  bool WaitBandwidth(const std::string& what, uint64_t count, uint32_t ms);

  // Stops it by pid (SIGTERM, then SIGKILL after a grace period). True when it exited with
  // status 0, which a sanitizer report would change; the log then explains.
  bool Stop();
  // What the broker printed so far, and its exit status once stopped.
  std::string Log() const;

 private:
  TestBroker() : dir_("kx-broker") {}
  bool ReadLine(std::string& line);

  TempDir dir_;
  ChildProcess process_;
  std::string name_;
  uint16_t port_ = 0;
  uint16_t control_port_ = 0;
  int control_fd_ = -1;
  std::string pending_;
  bool stopped_ = false;
  bool stop_result_ = false;
};

}  // namespace kx::testing
