#pragma once

// What the own endpoint listens on: the words that mean "every own address", and the listen
// port with its override. Thread-safe (reads the environment; nothing may change it
// meanwhile).

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvelta {

// "ALL CURRENT", "ALL_CURRENT" or "AllCurrent" in any letter case.
bool IsAllCurrentHost(std::string_view host);

// The port in kListenPortVariable when it holds 1..65535 and nothing else.
std::optional<uint16_t> ListenPortOverride();

// The port the own accept entry carries: the override, else kOwnListenPort.
uint16_t OwnListenPort();

}  // namespace morvelta
