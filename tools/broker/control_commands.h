#pragma once

// The commands of the control connection, one per line, answered by "ok" (with key=value
// words for some), "error <why>", or for the listing commands by lines ended with "end".
// Words follow control_text.h ("-" is the empty text, %XX escapes). Links are named from the
// client's side: its write link is the one it sends on (hello direction 0), its read link
// the one the broker sends on (direction 1).
//
//   ping                         ok
//   name                         ok name=<broker name>
//   silent | resume              stop / start writing anything to clients (hellos are
//                                still answered)
//   keepalives on|off
//   answers [A...]               replace the hello answer script (RESULT[,VERSION
//                                [,INTERVAL_MS[,COUNT]]]; the last repeats; none: default)
//   hold NAME on|off             keep envelopes for a client waiting (they age)
//   clients                      "client name= write= read= queued= held=" lines, end
//   report                       what the broker saw (see BrokerReport), end
//   reset                        forget the report
//   poke NAME HEX                bytes on the client's write link, where a broker never
//                                writes
//   push NAME HEX                bytes as they are on the client's read link
//   envelope NAME [KEY=VALUE]... build and send an envelope on the client's read link; keys
//                                kind=request|reply, returned=0|1, id=N, ttl=MS, src=,
//                                src-service=, tag=, dst= (default NAME), dst-service=,
//                                body=HEX (default {"Method": "Push"}), damage=none|
//                                header-checksum|body-checksum|bit7|version|header-len-21|
//                                id0; answers ok id=N
//   log-request NAME             a transport-log request (control message of Type 2)
//   close NAME [write|read|both] close the client's links (default both)
//   wait links NAME MS           both links of the client are up
//   wait gone NAME MS            the client has no link left
//   wait hellos N MS             N hellos seen since the last reset
//   wait keepalives NAME N MS    N keep-alives from the client (any form)
//   wait keepalives-out NAME N MS  N keep-alives sent to the client
//   wait service NAME N MS       N envelopes for one of the broker's services
//   wait counter NAME N MS       a report counter reached N
//                                (each wait: ok, or "error timeout")
//   stream-reply accept|refuse|silent  how later stream hellos are answered
//   stream-tracks all|T,T,...    the tracks of later stream replies
//   stream-keepalives forward|drop  whether senders' keep-alive frames reach receivers
//   stream-drop-video N          leave out every N-th video piece (track 2) of each send
//                                connection from now on (0: none); counter stream-video-dropped
//   stream-events                "stream-event link= own= what=" lines in the order the relay
//                                saw them (the latest 4096), end: what=drop a video piece the
//                                switch above left out, key-request a one-byte control packet
//                                and key-frame the first piece of a key frame passed on (also
//                                counted: stream-key-requests, stream-key-frames)
//   stream-name CONFERENCE NAME  declare a group stream name: a receive connection of the
//                                conference with NAME as its own user is fed by its other
//                                user's send connection only
//   stream-pause [FILTER]...     stop reading the send connections the filter matches, now and
//                                those that connect later (see stream_filter.h: id=, kind=,
//                                conference=, own=, other=, endpoint=; none: all)
//   stream-resume [FILTER]...    lift the pause given with exactly this filter (none: every
//                                pause)
//   stream-drop [FILTER]...      close the stream connections the filter matches; ok count=N
//   streams                      "stream id= kind= conference= own= other= endpoint= group=
//                                paused= frames= bytes= keepalives= queued= queued-bytes=
//                                peers=" lines (frames read from a sender, written to a
//                                receiver; peers: the connections paired with it), end
//   bwt-...                      the bandwidth side's commands (bandwidth_commands.h)
//   shutdown                     stop the broker
//   quit                         close this control connection
//   (and the commands of the extensions added, such as session_control.h's and
//   account_control.h's)
//
// Threads: Execute from any number of control threads at once.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/bandwidth_commands.h"
#include "tools/broker/broker_report.h"
#include "tools/broker/broker_settings.h"
#include "tools/broker/envelope_router.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/link_table.h"
#include "tools/broker/stream_answer.h"
#include "tools/broker/stream_pairing.h"

namespace kxbroker {

struct BrokerParts {
  std::string name;
  BrokerSettings& settings;
  HelloAnswers& answers;
  LinkTable& table;
  EnvelopeRouter& router;
  BrokerReport& report;
  StreamAnswers& stream_answers;
  StreamPairing& pairing;
  std::function<void()> request_shutdown;
  // Set when the broker stops: a wait command gives up at once.
  const std::atomic<bool>& stopping;
  BandwidthCommands& bandwidth;
};

class ControlCommands {
 public:
  explicit ControlCommands(BrokerParts parts);

  // The answer lines of one command line; `quit` is set when the connection should close.
  std::vector<std::string> Execute(std::string_view line, bool& quit);

  // More commands: an extension answers the lines of a command it knows, nullopt otherwise.
  // Added before the broker starts.
  using Words = std::vector<std::string_view>;
  using Extension = std::function<std::optional<std::vector<std::string>>(const Words& words)>;
  void AddExtension(Extension extension) { extensions_.push_back(std::move(extension)); }

 private:
  std::vector<std::string> Envelope(const Words& words);
  std::vector<std::string> Wait(const Words& words);
  // The "stream..." commands; nullopt for a command that is not one of them.
  std::optional<std::vector<std::string>> Stream(const Words& words);

  BrokerParts parts_;
  std::atomic<uint32_t> next_id_{1};
  std::vector<Extension> extensions_;
};

}  // namespace kxbroker
