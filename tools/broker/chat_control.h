#pragma once

// The control command that pushes a chat text or a remote command to a client (added to
// ControlCommands):
//
//   chat-push NAME send|command FROM TEXT [TYPE [SRC]]
//                              a "CHAT" request to client NAME: "SendMessage" (send) or
//                              "SendCommand" (command) with "From" FROM, "Message" TEXT and,
//                              when given, "Type" TYPE; from the endpoint SRC (default the
//                              broker's name: a stranger's name shows what clients refuse)
//
// Answers "ok id=N" or "error <why>". Threads: any control thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/envelope_router.h"

namespace kxbroker {

class ChatControl {
 public:
  explicit ChatControl(EnvelopeRouter& router) : router_(router) {}

  // The answer lines of a command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);

 private:
  EnvelopeRouter& router_;
  // Pushed requests count down from the top, apart from the relayed ones.
  std::atomic<uint32_t> next_id_{0xF0000000};
};

}  // namespace kxbroker
