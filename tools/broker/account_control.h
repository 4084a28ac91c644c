#pragma once

// The control commands for registration, login and presence pushes (added to
// ControlCommands):
//
//   endpoint-kill NAME          forget the endpoint name NAME and its key, log it out and push
//                               "KillEndpoint" to it; ok id=N
//   login-logout NAME CAUSE     log the endpoint NAME out and push "UserLoggedout" {Result 0,
//                               "Cause" CAUSE} to it; ok id=N
//   login-next N|off            the next "LoginUser" is answered Result N whatever it carries
//                               (3 wrong password, 4 unknown key, 5 busy); off: as usual
//   parts-push NAME [USER=STATUS ...]
//                               push "SendPartsList" with these users and conference statuses
//                               to NAME; ok id=N
//
// Answers "ok" or "error <why>" ("error unknown client" when NAME has no link).
// Threads: any control thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/endpoint_registry.h"
#include "tools/broker/envelope_router.h"
#include "tools/broker/login_control.h"
#include "tools/broker/service_push.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

class AccountControl {
 public:
  AccountControl(EnvelopeRouter& router, const UserDirectory& users, LoginControl& logins,
                 EndpointRegistry& endpoints, PushIds& push_ids)
      : router_(router),
        users_(users),
        logins_(logins),
        endpoints_(endpoints),
        push_ids_(push_ids) {}

  // The answer lines of a command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);

 private:
  EnvelopeRouter& router_;
  const UserDirectory& users_;
  LoginControl& logins_;
  EndpointRegistry& endpoints_;
  PushIds& push_ids_;
};

}  // namespace kxbroker
