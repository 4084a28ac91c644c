/*
 * Decides what kxclient may print of values and input lines that can hold a password. The Hide
 * functions take their JSON by value and return the masked copy, so the value meant for the engine
 * stays intact. For failed commands, ShownLine judges the raw line by its first tokens, and
 * ShownError relies on that verdict to decide whether to shorten the message.
 */
#include "tools/kxclient/password_mask.h"

#include <strings.h>

#include <exception>

#include "tools/kxclient/command_line.h"

namespace kxclient {
namespace {

constexpr char kCallCommand[] = "Call";
constexpr std::size_t kCallPasswordIndex = 2;

// Every argument of these may be a password, in whatever position a malformed line put it.
constexpr std::string_view kPasswordCommands[] = {"KXLoginToServer", "KXSetProxySet",
                                                  "proxy-answer"};

}  // namespace

std::string ShownPassword(std::string_view password) {
  return password.empty() ? std::string() : std::string(kHiddenText);
}

bool IsCallPath(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Case does not matter, but the length must match: "x\call" is accepted, "x\Calls" is not. The
  // length test also keeps strncasecmp within the view.
  return last.size() == sizeof(kCallCommand) - 1 &&
         ::strncasecmp(last.data(), kCallCommand, last.size()) == 0;
}

Json HideCallPassword(Json value) {
  if (value.is_array() && value.size() > kCallPasswordIndex &&
      value[kCallPasswordIndex].is_string()) {
    value[kCallPasswordIndex] =
        ShownPassword(value[kCallPasswordIndex].get_ref<const std::string&>());
  }
  return value;
}

Json HideProxyPassword(Json value) {
  if (value.is_object() && value.contains("password")) {
    Json& password = value["password"];
    // A password that is not a string is hidden too, even null, since a malformed set may still
    // hold a real one.
    password = password.is_string() ? ShownPassword(password.get_ref<const std::string&>())
                                    : std::string(kHiddenText);
  }
  return value;
}

std::string ShownLine(std::string_view line) {
  CommandLine tokens(line);
  Token name;
  bool hide = false;
  try {
    if (!tokens.Next(&name)) return std::string(line);
    for (const std::string_view command : kPasswordCommands) hide = hide || name.text == command;
    Token op;
    Token path;
    // Only the path tells whether a KXProcess line carries a password, so two more tokens are
    // read. If splitting them throws, the handler below hides the arguments.
    if (name.text == "KXProcess" && tokens.Next(&op) && tokens.Next(&path)) {
      hide = IsCallPath(path.text);
    }
  } catch (const std::exception&) {
    // A line that does not even split into tokens: hidden unless its name was harmless.
    hide = hide || name.text.empty() || name.text == "KXProcess";
  }
  if (!hide) return std::string(line);
  return name.text.empty() ? std::string(kHiddenText) : name.text + " " + kHiddenText;
}

std::string ShownError(std::string_view line, std::string_view message) {
  // An unchanged line means nothing was hidden. Otherwise "integer outside 32 bits: 3000000000"
  // becomes "integer outside 32 bits: ***".
  if (ShownLine(line) == line) return std::string(message);
  const std::size_t colon = message.find(':');
  if (colon == std::string_view::npos) return std::string(message);
  return std::string(message.substr(0, colon)) + ": " + kHiddenText;
}

}  // namespace kxclient
