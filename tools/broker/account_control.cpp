/*
 * Turns the words of a control command into a change of login or endpoint state, a push to one
 * endpoint, or both. Execute unescapes the arguments, updates the state the command touches, has a
 * builder fill a byte vector under a fresh push id and hands that to the router. State changes
 * come before the build and the send, so they stay in force when the answer is an error.
 */
#include "tools/broker/account_control.h"

#include <charconv>

#include "tools/broker/control_text.h"
#include "tools/broker/endpoint_reg_service.h"
#include "tools/broker/login_service.h"
#include "tools/broker/presence_service.h"

namespace kxbroker {
namespace {

using Lines = std::vector<std::string>;

Lines Error(const std::string& why) { return {"error " + why}; }

// The whole text has to be one int32 number: "-3" gives -3, while "12x" stops short of the end and
// gives nullopt, as do an empty text and an overflowing value.
std::optional<int32_t> Number(const std::string& text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Lines> AccountControl::Execute(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  const std::string_view command = words[0];
  if (command != "endpoint-kill" && command != "login-logout" && command != "login-next" &&
      command != "parts-push") {
    return std::nullopt;
  }
  std::vector<std::string> args;
  for (size_t i = 1; i < words.size(); ++i) {
    std::optional<std::string> word = UnescapeWord(words[i]);
    if (!word) return Error("bad escape");
    args.push_back(std::move(*word));
  }

  if (command == "login-next") {
    if (args.size() != 1) return Error("login-next needs N or off");
    if (args[0] == "off") {
      logins_.SetNextLoginResult(std::nullopt);
      return Lines{"ok"};
    }
    const std::optional<int32_t> result = Number(args[0]);
    if (!result) return Error("bad result");
    logins_.SetNextLoginResult(*result);
    return Lines{"ok"};
  }

  if (args.empty()) return Error(std::string(command) + " needs an endpoint name");
  const std::string& client = args[0];
  // Drawn before the remaining arguments are checked, so a command refused below has already taken
  // an id.
  const uint32_t id = push_ids_.Next();
  std::vector<uint8_t> push;
  if (command == "endpoint-kill") {
    if (args.size() != 1) return Error("endpoint-kill needs one name");
    endpoints_.Forget(client);
    logins_.NoteLoggedOut(client);
    if (!BuildKillEndpoint(router_.broker_name(), client, id, push)) {
      return Error("cannot build");
    }
  } else if (command == "login-logout") {
    // A missing cause and one that is not a number both end as nullopt, so one error answers both.
    const std::optional<int32_t> cause = args.size() == 2 ? Number(args[1]) : std::nullopt;
    if (!cause) return Error("login-logout needs a name and a cause");
    logins_.NoteLoggedOut(client);
    if (!BuildUserLoggedoutPush(router_.broker_name(), client, *cause, id, push)) {
      return Error("cannot build");
    }
  } else {
    std::vector<std::pair<std::string, int32_t>> parts;
    for (size_t i = 1; i < args.size(); ++i) {
      // The last '=' splits, so a user name may itself hold one: "a=b=3" is user "a=b" with status
      // 3. An '=' at the front is refused because it leaves no name.
      const size_t equals = args[i].rfind('=');
      const std::optional<int32_t> status =
          equals == std::string::npos ? std::nullopt : Number(args[i].substr(equals + 1));
      if (!status || equals == 0) return Error("parts are USER=STATUS");
      parts.emplace_back(args[i].substr(0, equals), *status);
    }
    if (!BuildPartsList(router_.broker_name(), client, parts, users_, logins_, id, push)) {
      return Error("cannot build");
    }
  }
  if (!router_.SendRaw(client, std::move(push))) return Error("unknown client");
  return Lines{"ok id=" + std::to_string(id)};
}

}  // namespace kxbroker
