#pragma once

// The "_KX_PING_" hello: a handshake of version 1 whose body is one counted name
// ([L][name][00]). The responder sends the identical bytes back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

// Refuses a name over 255 characters or holding a NUL (`out` left empty).
bool BuildPingHelloBody(std::string_view name, std::vector<uint8_t>& out);
// The whole sealed handshake, header and body.
bool BuildPingHello(std::string_view name, std::vector<uint8_t>& out);
// Refuses a body that is not exactly one counted text.
bool ParsePingHelloBody(std::span<const uint8_t> body, std::string& name);

}  // namespace morvelta
