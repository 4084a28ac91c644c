// Feeds arbitrary bytes to the user-list cache as the body of every list kind: the first eight
// bytes are the clock offset, the rest a message container. Each table must stay within its
// bounds whatever the body holds, and the users it brought in must read back within theirs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "engine/core/message/message_container.h"
#include "engine/session/presence_constants.h"
#include "engine/session/user_list_cache.h"

namespace {

using morvelta::UserListCache;

constexpr std::size_t kOffsetBytes = 8;
constexpr std::size_t kTimeTextChars = 32;

void CheckText(const char* text) {
  if (text == nullptr || std::strlen(text) > morvelta::kMaxUserTextBytes) __builtin_trap();
}

void CheckTable(UserListCache& cache, int32_t kind) {
  const KXUserEntry* table = nullptr;
  const int count = cache.GetList(kind, &table);
  if (table == nullptr || count < 0 || static_cast<std::size_t>(count) > morvelta::kMaxListUsers) {
    __builtin_trap();
  }
  for (int i = 0; i < count; ++i) {
    const KXUserEntry& entry = table[i];
    CheckText(entry.user_name);
    CheckText(entry.display_name);
    CheckText(entry.call_id);
    CheckText(entry.time);
    const std::size_t time_chars = std::strlen(entry.time);
    if (time_chars != 0 && time_chars != kTimeTextChars) __builtin_trap();
    if (*entry.user_name == '\0') __builtin_trap();
  }
  if (table[count].user_name != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kOffsetBytes) return 0;
  int64_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  morvelta::MessageContainer body;
  if (!body.Deserialize(std::span<const uint8_t>(data + kOffsetBytes, size - kOffsetBytes))) {
    return 0;
  }
  UserListCache cache;
  cache.SetClockOffset(offset);
  for (int32_t kind = 0; kind < morvelta::kUserListKinds; ++kind) {
    cache.SetList(kind, body);
    CheckTable(cache, kind);
  }
  // A call joins a history list, and the list still reads within bounds.
  cache.AddCall("caller", KXL_MISSED, offset);
  CheckTable(cache, KXL_MISSED);

  std::string asked = cache.TakeUserToAsk();
  cache.LearnUser(asked, "Display", "CallId");
  const KXUserEntry* table = nullptr;
  cache.GetList(KXL_BOOK, &table);
  char buffers[KX_USER_INFO_FIELDS][morvelta::kUserInfoFieldBytes];
  char* fields[KX_USER_INFO_FIELDS];
  for (std::size_t i = 0; i < KX_USER_INFO_FIELDS; ++i) fields[i] = buffers[i];
  for (int i = 0; table != nullptr && table[i].user_name != nullptr; ++i) {
    cache.ReadUserInfo(table[i].user_name, fields);
    for (std::size_t f = 0; f < morvelta::kUserInfoFilledFields; ++f) CheckText(buffers[f]);
  }
  if (cache.known_user_count() > morvelta::kMaxKnownUsers) __builtin_trap();
  return 0;
}
