/*
 * Checks server ids, server codes and ports that arrive as text before they are used. The three id
 * functions all go through ParseId and so accept the same texts, and ids and ports share
 * ParseDecimal for their digits. GetCurrentServerCode applies the key-component check to what the
 * store holds.
 */
#include "engine/core/servers/server_id.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/servers/server_defaults.h"

namespace morvelta {
namespace {

// Digits only; false on anything else or once the value passes `max`.
bool ParseDecimal(std::string_view digits, uint32_t max, uint32_t* out) {
  if (digits.empty()) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit prevents overflow: with `max` 65535 the next step gives at most
    // 655359. Leading zeros pass, so "007" reads as 7.
    if (value > max) return false;
  }
  *out = value;
  return true;
}

bool ParseId(std::string_view text, ServerId* out) {
  // The length test comes first: it guarantees that the colon's index exists and that at least one
  // character follows it.
  if (text.size() < servers::kMinServerIdChars || text[servers::kServerIdColonIndex] != ':' ||
      !ConfigKey::IsValidComponent(text)) {
    return false;
  }
  uint32_t number = 0;
  if (!ParseDecimal(text.substr(servers::kServerIdColonIndex + 1), servers::kMaxServerNumber,
                    &number) ||
      number < static_cast<uint32_t>(servers::kMinServerNumber)) {
    return false;
  }
  // Filled only after every check, so a refused text leaves *out as it was.
  if (out != nullptr) {
    out->code.assign(text.substr(0, servers::kServerIdColonIndex));
    out->number = static_cast<int>(number);
  }
  return true;
}

}  // namespace

bool ParseServerId(const char* text, ServerId* out) {
  return text != nullptr && ParseId(text, out);
}

bool IsServerId(std::string_view text) { return ParseId(text, nullptr); }

bool IsServerIdOfCode(std::string_view text, std::string_view code) {
  ServerId id;
  return ParseId(text, &id) && id.code.size() == code.size() &&
         ::strncasecmp(id.code.data(), code.data(), code.size()) == 0;
}

bool GetCurrentServerCode(std::string* out) {
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  std::vector<uint8_t> data;
  if (key.GetValueAlloc(&data, ConfigKey::kText, config::kServer) <= 0) return false;
  const char* chars = reinterpret_cast<const char*>(data.data());
  // The search for the NUL is bounded by the data's size, so a stored value without one is not
  // read past its end.
  const std::string_view text(chars, ::strnlen(chars, data.size()));
  const std::string_view code = text.substr(0, config::kServerCodeChars);
  if (code.empty() || !ConfigKey::IsValidComponent(code)) return false;
  out->assign(code);
  return true;
}

bool ParsePortText(const char* text, uint16_t* out) {
  uint32_t port = 0;
  if (text == nullptr || !ParseDecimal(text, 0xFFFF, &port) || port == 0) return false;
  *out = static_cast<uint16_t>(port);
  return true;
}

}  // namespace morvelta
