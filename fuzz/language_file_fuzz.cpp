// Parses the input as a language file. An accepted file must give texts that could have come
// from its lines (ids in range, single lines, valid UTF-8, within the line limit), and
// writing them out again must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "client/components/common/common_constants.h"
#include "client/components/common/language_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto table = brisvane::LanguageTable::Parse(bytes);
  if (!table) return 0;

  std::map<uint32_t, std::string> sorted;
  bool writable = true;
  for (const auto& [id, text] : table->texts()) {
    if (id < brisvane::kMinTextId || id > brisvane::kMaxTextId) std::abort();
    if (text.find('\n') != std::string::npos) std::abort();
    if (text.size() > brisvane::kMaxLanguageLineBytes) std::abort();
    if (!brisvane::IsValidUtf8(text)) std::abort();
    if (table->Find(id) != text) std::abort();
    // A text ending in CR loses it when read back: the format drops a line's last CR.
    if (!text.empty() && text.back() == '\r') writable = false;
    sorted.emplace(id, text);
  }
  if (!writable) return 0;

  std::string written(brisvane::kLanguageFileSignature);
  written += '\n';
  for (const auto& [id, text] : sorted) written += std::to_string(id) + "=" + text + "\n";
  if (written.size() > brisvane::kMaxLanguageFileBytes) return 0;
  const auto again = brisvane::LanguageTable::Parse(written);
  if (!again || again->texts() != table->texts()) std::abort();
  return 0;
}
