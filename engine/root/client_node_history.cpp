// The connection history and the skin name of the root's settings.

#include <cstring>
#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/root/client_node.h"

namespace morvelta {
namespace {

// Reads text `name` into buffer[0..size); "" when missing or too long.
int ReadText(const ConfigKey* key, const char* name, char* buffer, int size) {
  const int result = key != nullptr ? key->GetValue(buffer, size, ConfigKey::kText, name) : 0;
  if (result > 0) {
    buffer[size - 1] = '\0';
  } else {
    buffer[0] = '\0';
  }
  return result;
}

}  // namespace

int ClientNode::GetHistory(char (*entries)[KX_HISTORY_ENTRY_BYTES]) {
  static_assert(config::kConnectCount == KX_HISTORY_ENTRIES);
  int result = 0;
  for (int i = 0; i < config::kConnectCount; ++i) {
    result = ReadText(config_key(), config::kConnectNames[i], entries[i], KX_HISTORY_ENTRY_BYTES);
  }
  return result > 0 ? result : 0;
}

int ClientNode::SetHistory(const char (*entries)[KX_HISTORY_ENTRY_BYTES]) {
  int result = 0;
  for (int i = 0; i < config::kConnectCount; ++i) {
    // An entry that fills its 260 bytes without a NUL is taken whole, never read past.
    const std::string text(entries[i], strnlen(entries[i], KX_HISTORY_ENTRY_BYTES));
    result = WriteText(config::kConnectNames[i], text.c_str()) ? 1 : 0;
  }
  return result;
}

int ClientNode::GetSkinName(char* name) {
  const int result = ReadText(config_key(), config::kSkinName, name, KX_SKIN_NAME_BYTES);
  return result > 0 ? result : 0;
}

int ClientNode::SetSkinName(const char* name) { return WriteText(config::kSkinName, name) ? 1 : 0; }

}  // namespace morvelta
