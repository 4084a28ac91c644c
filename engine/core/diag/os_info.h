#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta {

// What the system report says about the operating system.
struct OsInfo {
  std::string pretty_name;     // PRETTY_NAME of os-release
  std::string kernel_release;  // uname -r
};

inline constexpr std::size_t kMaxOsReleaseLineBytes = 4096;
inline constexpr std::size_t kMaxOsReleaseFileBytes = 64 * 1024;

// PRETTY_NAME from the text of an os-release file (shell-style assignments: double
// quotes with \" \\ \$ \` escapes, single quotes, backslash outside quotes). The last
// valid assignment wins; lines over kMaxOsReleaseLineBytes and lines with an unclosed
// quote are skipped; control characters in the value become blanks so that the name
// stays on one line. Nothing when no line assigns it.
std::optional<std::string> ParseOsReleasePrettyName(std::string_view text);

// PRETTY_NAME of the os-release file at `path`, reading at most kMaxOsReleaseFileBytes.
std::optional<std::string> ReadOsReleasePrettyName(const char* path);

// This machine: /etc/os-release, else /usr/lib/os-release, else "Linux" (the default that
// os-release documents), and uname's release. Nothing when uname fails.
std::optional<OsInfo> ReadOsInfo();

}  // namespace morvelta
