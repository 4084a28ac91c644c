#pragma once

// Passwords never reach kxclient's output, which tests print whole when they fail: the
// arguments echoed, the results and the error lines show kHiddenText in their place. Those
// that carry one: KXLoginToServer's password, the proxy set's (given and read back), the
// conference password of a "Call" through KXProcess, and the proxy answer's.
//
// Threads: plain functions, on the command thread.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kxclient {

using Json = nlohmann::ordered_json;

inline constexpr char kHiddenText[] = "***";

// A password as it is printed: kHiddenText, or "" for an empty one (which hides nothing).
std::string ShownPassword(std::string_view password);

// Whether a node path names the "Call" command, whose value's third element is a password.
bool IsCallPath(std::string_view path);

// A "Call" value [kind, name, password, ...] with its password shown as ShownPassword does;
// any other value as it is.
Json HideCallPassword(Json value);

// A proxy set object with its "password" member hidden; any other value as it is.
Json HideProxyPassword(Json value);

// An input line as an error line shows it: a command that may carry a password shows only its
// name and kHiddenText, every other line as it came.
std::string ShownLine(std::string_view line);

// The error message of such a line, which may quote its arguments, cut before its first colon;
// any other line's message as it is.
std::string ShownError(std::string_view line, std::string_view message);

}  // namespace kxclient
