#pragma once

// The control commands for the session's services (added to ControlCommands):
//
//   users PATH                 load the users file (see user_directory.h); ok users=N
//   login-arm NAME USER        an automatic login of USER for endpoint NAME ("*": any
//                              endpoint), given with the next status check
//   login-disarm NAME
//   login-result N             the Result of status answers without a login (default 2; 0 is
//                              refused: arm a login instead)
//   login-reset                nothing armed, nobody logged in, Result 2, no forced Result
//                              for the next login (see account_control.h)
//   bounce SERVICE on|off      return every request of SERVICE at once with the returned bit
//
// Answers "ok" or "error <why>". Threads: any control thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/bounce_gate.h"
#include "tools/broker/login_control.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

class SessionControl {
 public:
  SessionControl(UserDirectory& users, LoginControl& logins, BounceSwitch& bounces)
      : users_(users), logins_(logins), bounces_(bounces) {}

  // The answer lines of a command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);

 private:
  UserDirectory& users_;
  LoginControl& logins_;
  BounceSwitch& bounces_;
};

}  // namespace kxbroker
