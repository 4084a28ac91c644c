/*
 * Reads and writes single configuration values as numbers, texts or secrets, turning ConfigKey's
 * size answers into optionals. A missing value and a failed read both give nullopt, and texts end
 * at the first NUL, the end of the data or the caller's limit, whichever comes first.
 */
#include "engine/core/servers/setting_io.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/registry/protected_text.h"

namespace morvelta::servers {

std::optional<int32_t> ReadNumber(const ConfigKey& key, const char* name) {
  int32_t value = 0;
  // A number stored as decimal text answers the text's size, not 4.
  if (key.GetValue(&value, sizeof value, ConfigKey::kNumber, name) <= 0) return std::nullopt;
  return value;
}

std::optional<std::string> ReadText(const ConfigKey& key, const char* name, size_t max_chars) {
  std::vector<uint8_t> data;
  if (key.GetValueAlloc(&data, ConfigKey::kText, name) <= 0) return std::nullopt;
  const char* chars = reinterpret_cast<const char*>(data.data());
  return std::string(chars, std::min(::strnlen(chars, data.size()), max_chars));
}

std::optional<std::string> ReadSecret(const ConfigKey& key, const char* name, size_t max_chars) {
  // Called without a buffer to learn the size, which comes back negative: -20 asks for 20 bytes.
  const int needed = key.GetProtectedText(name, nullptr, 0);
  if (needed >= 0) return std::nullopt;
  std::vector<char> buffer(static_cast<size_t>(-needed));
  std::optional<std::string> text;
  if (key.GetProtectedText(name, buffer.data(), static_cast<int>(buffer.size())) > 0) {
    text.emplace(buffer.data(), std::min(::strnlen(buffer.data(), buffer.size()), max_chars));
  }
  // Runs even when the second read failed, since the buffer may hold part of the secret.
  kx::SecureZero(buffer.data(), buffer.size());
  return text;
}

bool WriteNumber(ConfigKey& key, const char* name, int32_t value) {
  return key.SetValue(&value, sizeof value, ConfigKey::kNumber, name);
}

bool WriteText(ConfigKey& key, const char* name, const std::string& text) {
  // The NUL is counted, so an empty text is stored as one byte.
  return key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name);
}

std::string BoundedText(const char* text, size_t size, size_t max_chars) {
  if (text == nullptr) return std::string();
  return std::string(text, ::strnlen(text, std::min(size, max_chars)));
}


}  // namespace morvelta::servers
