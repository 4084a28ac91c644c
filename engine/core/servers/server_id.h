#pragma once

// Server ids ("CCCC:n": a 4-character server code, a colon, a number 1..1023) and the
// current server code. Ids and codes become key components and come from the command
// line, installer values and brokers, so they are checked before any use.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvelta {

struct ServerId {
  std::string code;  // the first 4 characters
  int number = 0;    // 1..1023
};

// False for a null text, one shorter than 6 characters, without the colon at index 4,
// with anything but decimal digits after it, with a number outside 1..1023, or with a
// code that cannot be a key component.
bool ParseServerId(const char* text, ServerId* out);
bool IsServerId(std::string_view text);
// A server id whose code equals `code` (ASCII case ignored, as key names are).
bool IsServerIdOfCode(std::string_view text, std::string_view code);

// Current configuration\Server (read only), cut to 4 characters. False when it is
// missing, empty, or not usable as a key component.
bool GetCurrentServerCode(std::string* out);

// A port given as decimal text: digits only, 1..65535.
bool ParsePortText(const char* text, uint16_t* out);

}  // namespace morvelta
