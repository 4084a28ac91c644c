#pragma once

// Typed reads and writes of single settings for the server and network exports, in the
// forms those settings are stored in. Texts are bounded; secrets pass through buffers that
// are wiped after use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/config/config_key.h"

namespace morvelta::servers {

// nullopt when missing or not readable as a number.
std::optional<int32_t> ReadNumber(const ConfigKey& key, const char* name);
// nullopt when missing; a text longer than `max_chars` is cut there.
std::optional<std::string> ReadText(const ConfigKey& key, const char* name, size_t max_chars);
// The protected value (or an older plain one), cut to `max_chars`; nullopt when missing or
// not readable under this user's key. The caller wipes the result after use.
std::optional<std::string> ReadSecret(const ConfigKey& key, const char* name, size_t max_chars);

bool WriteNumber(ConfigKey& key, const char* name, int32_t value);
bool WriteText(ConfigKey& key, const char* name, const std::string& text);

// A caller's text buffer of `size` bytes as a string of at most `max_chars` characters:
// the buffer need not hold a NUL.
std::string BoundedText(const char* text, size_t size, size_t max_chars);

}  // namespace morvelta::servers
