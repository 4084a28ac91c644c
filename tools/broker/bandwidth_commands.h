#pragma once

// The control connection's commands for the bandwidth side, answered like the others (see
// control_commands.h):
//
//   bwt-reply accept|silent|N    how later hellos are answered (bandwidth_answer.h)
//   bwt-busy N                   the next N hellos are answered busy
//   bwt-wrong-length off|K       downward: a frame of another length after K good ones
//   bwt-after-reply send|silent
//   bwt-hold on|off              replies wait for bwt-release ("off" releases them too)
//   bwt-release                  held replies go out
//   bwt-runs                     "bwt id= direction= duration= packet= interval= server=
//                                version= reply= end= frames= bytes= bad-frames= first-us=
//                                last-us=" lines, one per connection with a hello (end "-"
//                                while it is open), end
//   bwt-summary                  ok hellos=N open=N max-open=N ended=N held=N
//   bwt-wait hellos N MS         N hellos read
//   bwt-wait ended N MS          N connections with a hello have ended
//   bwt-wait held N MS           N replies wait for a release
//   bwt-wait closed N MS         N connections have ended, counting those that closed before
//                                any handshake ("bad-handshakes") with those with a hello
//                                (each wait: ok, or "error timeout")
//
// Threads: Execute from any number of control threads at once.

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/bandwidth_answer.h"
#include "tools/broker/bandwidth_runs.h"
#include "tools/broker/broker_report.h"

namespace kxbroker {

class BandwidthCommands {
 public:
  BandwidthCommands(BandwidthAnswers& answers, const BandwidthRuns& runs,
                    const BrokerReport& report, const std::atomic<bool>& stopping);

  // The answer lines of a "bwt-..." command given as words; nullopt for any other command.
  std::optional<std::vector<std::string>> Execute(std::span<const std::string_view> words);

 private:
  std::vector<std::string> Wait(std::span<const std::string_view> words);

  BandwidthAnswers& answers_;
  const BandwidthRuns& runs_;
  const BrokerReport& report_;
  const std::atomic<bool>& stopping_;
};

}  // namespace kxbroker
