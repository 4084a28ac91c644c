#pragma once

// The control commands of the broker's "CONFERENCE" service (added to ControlCommands):
//
//   conference-direct on|off   whether later invitations offer the direct path (default on)
//   conferences                "conference name= caller= callee= accepted=" lines (callee "-"
//                              before the invitation), end
//   conference-recorded        "recorded method= conference= user=" per "Kick" or "Ignore"
//                              taken, oldest first, end
//   groups                     "group name= join= owner= type= max= members=a,b
//                              streams=s1,s2" per group room (members in the order they
//                              came, their stream names alike), end
//
// Stream connections are held back with "stream-reply refuse" (control_commands.h).
// Answers "ok" or "error <why>". Threads: any control thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/conference_service.h"

namespace kxbroker {

class ConferenceControl {
 public:
  explicit ConferenceControl(ConferenceService& conferences) : conferences_(conferences) {}

  // The answer lines of a command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);

 private:
  ConferenceService& conferences_;
};

}  // namespace kxbroker
