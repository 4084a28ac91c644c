/*
 * Tells whether a host text stands for all own addresses and which port to listen on, an
 * environment variable taking precedence over the built-in port.
 */
#include "engine/net/core/listen_address.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include "engine/net/core/net_core_constants.h"
#include "engine/net/socket/text_compare.h"

namespace morvelta {

bool IsAllCurrentHost(std::string_view host) {
  static constexpr std::array<const char*, 3> kWords = {"ALL CURRENT", "ALL_CURRENT", "AllCurrent"};
  // The comparison takes NUL-terminated text, which a view does not promise.
  const std::string text(host);
  for (const char* word : kWords) {
    if (StringsEqualNoCase(text.c_str(), word)) return true;
  }
  return false;
}

std::optional<uint16_t> ListenPortOverride() {
  const char* value = std::getenv(kListenPortVariable);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // "8080x" stops before the 'x' and fails the end check, "70000" parses but fails the range, and
  // a number too big for `unsigned` sets the error.
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

uint16_t OwnListenPort() { return ListenPortOverride().value_or(kOwnListenPort); }

}  // namespace morvelta
