/*
 * Checks the whole input for size and UTF-8, then cuts it into lines and stores each id with its
 * text in a hash map. The table grows in a local variable and is handed out only at the end, so a
 * refusal at any line discards what was gathered. Find returns a view into the stored string,
 * valid only while the table lives.
 */
#include "client/components/common/language_table.h"

#include "client/components/common/common_constants.h"

namespace brisvane {
namespace {

// The id of "<id>=", or 0 when the line does not start with one in range.
uint32_t ReadId(std::string_view line, std::size_t* equals) {
  uint32_t id = 0;
  std::size_t i = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    id = id * 10 + static_cast<uint32_t>(line[i] - '0');
    // Tested after each digit, so id is at most 65535 before a step and 655359 after it; a long
    // run of digits cannot overflow. Leading zeros are accepted: "0065=" gives 65.
    if (id > kMaxTextId) return 0;
  }
  if (i == 0 || i == line.size() || line[i] != '=' || id < kMinTextId) return 0;
  *equals = i;
  return id;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // min is the smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    std::size_t length;
    uint32_t min;
    uint32_t cp;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
      return false;
    }
    // Must precede the loop, which would otherwise read past the end of a sequence cut short.
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<LanguageTable> LanguageTable::Parse(std::string_view bytes) {
  if (bytes.size() > kMaxLanguageFileBytes || !IsValidUtf8(bytes)) return std::nullopt;
  LanguageTable table;
  bool first = true;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Done before the checks below, or a signature line ending in CR LF would not match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLanguageLineBytes) return std::nullopt;
    if (first) {
      if (line != kLanguageFileSignature) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = 0;
    const uint32_t id = ReadId(line, &equals);
    if (id == 0) return std::nullopt;
    // emplace keeps the existing entry and reports false for a repeated id. Only the first '='
    // separates, so "7=a=b" stores "a=b".
    if (!table.texts_.emplace(id, std::string(line.substr(equals + 1))).second) {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;  // not even the signature
  return table;
}

std::string_view LanguageTable::Find(uint32_t id) const {
  const auto it = texts_.find(id);
  return it == texts_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace brisvane
