/*
 * Turns decoded control words into calls on the user directory, the login control and the bounce
 * switch, which hold the state and must outlive this object. Execute picks a branch by command
 * name and word count. A login can be armed only for a user the directory finds, so users are
 * loaded first.
 */
#include "tools/broker/session_control.h"

#include <charconv>

#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

using Lines = std::vector<std::string>;

Lines Ok(const std::string& detail = "") { return {detail.empty() ? "ok" : "ok " + detail}; }
Lines Error(const std::string& why) { return {"error " + why}; }

}  // namespace

std::optional<Lines> SessionControl::Execute(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  const std::string_view command = words[0];
  const size_t n = words.size();
  // One behind `words`: with n == 3 the arguments are args[0] and args[1].
  std::vector<std::string> args;
  for (size_t i = 1; i < n; ++i) {
    std::optional<std::string> word = UnescapeWord(words[i]);
    if (!word) return Error("bad escape");
    args.push_back(std::move(*word));
  }

  if (command == "users" && n == 2) {
    std::string error;
    if (!users_.Load(args[0], error)) return Error(error);
    return Ok("users=" + std::to_string(users_.size()));
  }
  if (command == "login-arm" && n == 3) {
    if (!users_.Find(args[1])) return Error("unknown user " + EscapeWord(args[1]));
    logins_.Arm(args[0], args[1]);
    return Ok();
  }
  if (command == "login-disarm" && n == 2) {
    logins_.Disarm(args[0]);
    return Ok();
  }
  if (command == "login-result" && n == 2) {
    int32_t result = 0;
    const auto [end, error] =
        std::from_chars(args[0].data(), args[0].data() + args[0].size(), result);
    // from_chars stops at the first character it cannot use, so "3x" gives 3 with `end` on the x;
    // the end check refuses it.
    if (args[0].empty() || error != std::errc() || end != args[0].data() + args[0].size()) {
      return Error("bad result");
    }
    if (result == 0) return Error("result 0 needs a user: login-arm");
    logins_.SetResult(result);
    return Ok();
  }
  if (command == "login-reset" && n == 1) {
    logins_.Reset();
    return Ok();
  }
  if (command == "bounce" && n == 3 && (args[1] == "on" || args[1] == "off")) {
    if (args[0].empty()) return Error("bounce needs a service");
    bounces_.Set(args[0], args[1] == "on");
    return Ok();
  }
  // A known command with the wrong number of words, or bounce with neither on nor off, also ends
  // here and not in an error.
  return std::nullopt;
}

}  // namespace kxbroker
