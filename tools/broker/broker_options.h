#pragma once

// The per-run settings of kxbroker, from the command line and from config files. Both use the
// same keys: on the command line "--key value" or "--key=value", in a file one "key value" per
// line ('#' starts a comment line, blank lines are skipped). Options apply in the order given,
// "--config FILE" at its place, so a later one overrides an earlier one; "answer" adds to the
// script instead.
//
//   port N            listen port on 127.0.0.1 (0: the system chooses; default 0)
//   control-port N    control port on 127.0.0.1 (0: the system chooses; default 0); "off"
//                     opens none (broker_start_files.h)
//   users FILE, net-props FILE
//                     loaded at the start (broker_start_files.h)
//   name NAME         the broker's endpoint name (default DEMO:1)
//   answer A          the next hello answer, RESULT[,VERSION[,INTERVAL_MS[,COUNT]]]
//                     (default 0,4,2500,4); the last one repeats
//   keepalives on|off whether idle links to clients get keep-alives (default on)
//   ready-file PATH   written once both ports listen: "port N" and "control-port N" lines
//   stream-reply accept|refuse|silent
//                     how stream hellos are answered (default accept)
//   stream-tracks all|T,T,...
//                     the tracks of the stream reply (default all)
//   stream-keepalives forward|drop
//                     whether senders' keep-alive frames reach receivers (default forward)
//   stream-connections N
//                     stream connections served at once (1..512, default 128)
//   stream-queue-bytes N
//                     what may wait for one receive connection (65508..268435456,
//                     default 4194304); a receiver past it is disconnected
//   party-timeout MS  a client whose links all closed and stayed away this long has left:
//                     its calls end and it leaves its group rooms (1..600000, default 10000)
//   startup FILE      control commands (control_commands.h), one per line, run before the
//                     ports listen; each must be answered "ok"; repeat for more files
//   bwt-...           the bandwidth side's options (bandwidth_options.h)
//
// Threads: plain values and pure functions.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/broker/bandwidth_options.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/stream_answer.h"

namespace kxbroker {

struct BrokerOptions {
  uint16_t port = 0;
  uint16_t control_port = 0;
  std::string name = kDefaultBrokerName;
  std::vector<HelloAnswer> answers;
  bool keepalives = true;
  std::string ready_file;
  StreamAnswer stream_answer;
  bool stream_keepalives_forwarded = true;
  size_t max_stream_connections = kDefaultMaxStreamConnections;
  size_t stream_queue_bytes = kDefaultStreamQueueBytes;
  uint32_t party_timeout_ms = kDefaultPartyTimeoutMs;
  std::vector<std::string> startup_files;
  BandwidthOptions bandwidth;
  // Files and switches of the start (broker_start_files.h).
  bool control_port_enabled = true;
  std::string users_file;
  std::string net_props_file;
};

// Fills `options` from argv (argv[0] is the program). False with `error` naming the option or
// the file and line that is wrong.
bool ParseBrokerArgs(int argc, const char* const* argv, BrokerOptions& options, std::string& error);

// Applies one "key value" setting; false with `error` saying what is wrong with it.
bool ApplyBrokerOption(const std::string& key, const std::string& value, BrokerOptions& options,
                       std::string& error);

// Applies every line of a config file; false with `error` naming the file and line.
bool LoadBrokerConfig(const std::string& path, BrokerOptions& options, std::string& error);

// The usage text.
const char* BrokerUsage();

}  // namespace kxbroker
