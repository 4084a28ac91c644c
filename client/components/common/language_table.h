#pragma once

// LanguageTable: the numbered texts of one language file (or of the built-in table), parsed
// from its bytes. A file comes from a download or from the user, so anything out of form
// refuses the whole file; a table is never half-read.
//
// Format: UTF-8; the first line is exactly "KXLANG 1"; then one text a line as
// "<id>=<text>", the id decimal in 1..65535, the text verbatim to the end of the line
// (backslash pairs stay as written). A trailing CR is dropped from every line; empty lines and
// lines starting with '#' are skipped. Refused: more than 1 MiB, a line over 32 KiB, a wrong
// first line, invalid UTF-8, a line that is not a text, an id given twice.
//
// Threads: a plain value; const use from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brisvane {

class LanguageTable {
 public:
  // Nullopt when the bytes are refused.
  static std::optional<LanguageTable> Parse(std::string_view bytes);

  // The text with that id; empty when absent (or written empty).
  std::string_view Find(uint32_t id) const;
  bool Contains(uint32_t id) const { return texts_.count(id) != 0; }
  std::size_t size() const { return texts_.size(); }
  const std::unordered_map<uint32_t, std::string>& texts() const { return texts_; }

 private:
  std::unordered_map<uint32_t, std::string> texts_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

}  // namespace brisvane
