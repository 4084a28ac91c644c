/*
 * Turns the tokens of one command line into typed values, taken left to right, and appends what
 * was read to a JSON array that serves as the command's echo. Most readers draw a token through
 * Required, which throws when the line has run out; Out and JsonRest go to the line themselves
 * because their argument may be left out. Reading uses the line up, so a command calls the readers
 * in parameter order and then Finish, unless JsonRest has already taken the remainder.
 */
#include "tools/kxclient/arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tools/kxclient/command_error.h"
#include "tools/kxclient/password_mask.h"

namespace kxclient {
namespace {

constexpr char kHostToken[] = "@host";
constexpr char kRenderPrefix[] = "@render:";

// Arrays and objects inside each other: far more than any command takes, far fewer than would
// strain the parser's and the printer's stacks.
constexpr int kMaxJsonDepth = 16;

bool IsNull(const Token& token) { return !token.quoted && token.text == "-"; }

// The deepest nesting of brackets outside strings.
int NestingDepth(std::string_view text) {
  // Brackets inside strings do not count: [{"a":"]["}] has depth 2.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Token Arguments::Required(const char* what) {
  Token token;
  if (!line_.Next(&token)) throw CommandError(std::string("missing argument: ") + what);
  return token;
}

int32_t Arguments::Int() {
  const int32_t value = ParseInt(Required("integer").text);
  echo_.push_back(value);
  return value;
}

std::optional<int32_t> Arguments::IntOrNull() {
  const Token token = Required("integer or -");
  if (IsNull(token)) {
    echo_.push_back(nullptr);
    return std::nullopt;
  }
  const int32_t value = ParseInt(token.text);
  echo_.push_back(value);
  return value;
}

int32_t Arguments::ParseInt(const std::string& text) {
  // A bare "0x" is too short to count as hex and fails as decimal at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoll reports overflow through errno, so an older error must be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || value < -2147483648LL ||
      value > 0xFFFFFFFFLL) {
    throw CommandError("not a 32-bit integer: " + text);
  }
  // Keeps the 32-bit pattern: 0xFFFFFFFF is read as 4294967295 and returned as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<std::string> Arguments::Text() {
  Token token = Required("text");
  if (IsNull(token)) {
    echo_.push_back(nullptr);
    return std::nullopt;
  }
  echo_.push_back(token.text);
  return std::move(token.text);
}

std::optional<std::string> Arguments::Password() {
  std::optional<std::string> text = Text();
  // Text has just echoed the password in full, so that last entry is replaced.
  if (text) echo_.back() = ShownPassword(*text);
  return text;
}

bool Arguments::Out() {
  Token token;
  // An argument left out adds nothing to the echo, unlike a written "*".
  if (!line_.Next(&token)) return true;
  if (IsNull(token)) {
    echo_.push_back(nullptr);
    return false;
  }
  if (token.quoted || token.text != "*") {
    throw CommandError("an out argument is * or -: " + token.text);
  }
  echo_.push_back("*");
  return true;
}

const KXWindow* Arguments::Window() {
  const Token token = Required("window");
  if (IsNull(token)) {
    echo_.push_back(nullptr);
    return nullptr;
  }
  if (!token.quoted && token.text == kHostToken) {
    echo_.push_back(kHostToken);
    return host_;
  }
  if (!token.quoted && token.text.rfind(kRenderPrefix, 0) == 0) {
    throw CommandError("a render window is given inside a JSON value: " + token.text);
  }
  throw CommandError("a window is @host or -: " + token.text);
}

std::optional<Json> Arguments::JsonRest() {
  // Values other than "-" are not echoed here; the command does that through Echo, after checking
  // or masking them.
  const std::string_view rest = line_.TakeRest();
  if (rest.empty()) return std::nullopt;
  if (rest == "-") {
    echo_.push_back(nullptr);
    return Json(nullptr);
  }
  // Measured on the raw text, so the parser never starts on a value that is too deep.
  if (NestingDepth(rest) > kMaxJsonDepth) throw CommandError("JSON value nested too deep");
  // With exceptions off, bad JSON comes back as a discarded value and can be reported as a
  // CommandError.
  Json value = Json::parse(rest, nullptr, false);
  if (value.is_discarded()) throw CommandError("not one JSON value: " + std::string(rest));
  return value;
}

void Arguments::Finish() {
  if (!line_.AtEnd()) throw CommandError("too many arguments");
}

}  // namespace kxclient
