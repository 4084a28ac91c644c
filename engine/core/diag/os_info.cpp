/*
 * Collects the system's display name and kernel release. ReadOsInfo calls uname first, then tries
 * two os-release files in order. Each file is read up to a bound, cut back to whole lines if it
 * was longer, and scanned line by line, with the text after the equals sign decoded as a shell
 * word. An empty optional means not found at each step, and ReadOsInfo itself returns one only
 * when uname fails.
 */
#include "engine/core/diag/os_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace morvelta {
namespace {

constexpr std::string_view kPrettyNameKey = "PRETTY_NAME";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One shell word starting at `value`; nothing when a quote is left open.
std::optional<std::string> ParseShellWord(std::string_view value) {
  std::string word;
  std::size_t i = 0;
  // Quoted and bare pieces join into one word, so a"b c"d gives "ab cd". The first blank outside
  // quotes ends it, and the rest of the line is ignored.
  while (i < value.size() && !IsBlank(value[i])) {
    const char c = value[i];
    if (c == '"') {
      for (++i;; ++i) {
        if (i >= value.size()) return std::nullopt;
        if (value[i] == '"') break;
        // Before any other character the backslash stays in the word.
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += value[i];
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t close = value.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(value.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\') {
      if (i + 1 < value.size()) word += value[i + 1];
      // May step past the end after a trailing backslash, which the loop condition allows for.
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  for (char& ch : word) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  return word;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<std::string> ParseOsReleasePrettyName(std::string_view text) {
  std::optional<std::string> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves on before the checks below, since their continue would otherwise see the same line
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() > kMaxOsReleaseLineBytes) continue;

    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (!line.starts_with(kPrettyNameKey)) continue;
    line.remove_prefix(kPrettyNameKey.size());
    // Rejects longer names that begin with the key, and a blank before the equals sign.
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    if (auto word = ParseShellWord(line)) result = std::move(word);
  }
  return result;
}

std::optional<std::string> ReadOsReleasePrettyName(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
  if (!file) return std::nullopt;
  // One byte more than allowed tells whether the file was cut short.
  std::string text(kMaxOsReleaseFileBytes + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
  text.resize(got);
  if (got > kMaxOsReleaseFileBytes) {
    // Drop the line that the bound cut in two.
    const std::size_t last_newline = text.rfind('\n', kMaxOsReleaseFileBytes - 1);
    // Without a newline inside the bound no line is known to be complete, so nothing is parsed.
    text.resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  }
  return ParseOsReleasePrettyName(text);
}

std::optional<OsInfo> ReadOsInfo() {
  struct utsname names;
  if (uname(&names) != 0) return std::nullopt;
  OsInfo info;
  info.kernel_release.assign(names.release, strnlen(names.release, sizeof names.release));

  std::optional<std::string> pretty = ReadOsReleasePrettyName("/etc/os-release");
  if (!pretty) pretty = ReadOsReleasePrettyName("/usr/lib/os-release");
  // An empty PRETTY_NAME counts as found and is kept; "Linux" stands in only when neither file
  // gives a value.
  info.pretty_name = pretty ? std::move(*pretty) : "Linux";
  return info;
}

}  // namespace morvelta
