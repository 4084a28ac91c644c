#pragma once

// The control command that pushes the service's configuration to a client (added to
// ControlCommands). Each push is a "NET_CONFIG" request to client NAME, from the broker's
// own name or, with "from=SRC", from the endpoint SRC (a stranger's name shows what clients
// refuse):
//
//   net-push NAME [from=SRC] setprops PATH
//                              "SetProps" with the string values of the JSON object in PATH
//   net-push NAME [from=SRC] update SERVICE ID WAYS [ID WAYS]...
//                              "UpdateConfiguration" from service SERVICE ("NET_CONFIG" or
//                              "CLUSTER"): for each pair "Name" ID, then "EpConfig" the list
//                              blob of WAYS
//   net-push NAME [from=SRC] redirect ID WAYS
//                              "RedirectTo": "Name" ID, "EpConfig" the list blob of WAYS
//
// WAYS is HOST:PORT[,HOST:PORT...], each a TCP way in; "damaged" gives a list blob whose
// checksum does not match. Answers "ok id=N" or "error <why>".
//
// Threads: any control thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/envelope_router.h"

namespace kxbroker {

// The list blob of WAYS as above; nullopt when they do not parse.
std::optional<std::vector<uint8_t>> BuildWaysBlob(std::string_view ways);
// The pushed bodies: "UpdateConfiguration" with a "Name", "EpConfig" pair per (ID, WAYS), and
// "RedirectTo". False when WAYS do not parse or a key cannot be added.
bool BuildUpdateConfigurationBody(const std::vector<std::pair<std::string, std::string>>& lists,
                                  morvelta::MessageContainer& out);
bool BuildRedirectToBody(const std::string& id, std::string_view ways,
                         morvelta::MessageContainer& out);

class NetConfigControl {
 public:
  explicit NetConfigControl(EnvelopeRouter& router) : router_(router) {}

  // The answer lines of a command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);

 private:
  EnvelopeRouter& router_;
  // Pushed requests count down from below the chat pushes' ids.
  std::atomic<uint32_t> next_id_{0xE0000000};
};

}  // namespace kxbroker
