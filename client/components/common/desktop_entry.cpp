#include "client/components/common/desktop_entry.h"

#include "client/components/common/common_constants.h"
#include "client/components/common/language_table.h"

namespace brisvane {
namespace {

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> DesktopExecArgument(std::string_view argument) {
  if (!IsValidUtf8(argument) || HasControlCharacter(argument)) return std::nullopt;
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The key file's own escape applies before the Exec quoting is read, so every backslash
  // of the quoted form is written twice; '%' would start a field code.
  std::string written;
  for (const char c : quoted) {
    if (c == '\\') {
      written += "\\\\";
    } else if (c == '%') {
      written += "%%";
    } else {
      written += c;
    }
  }
  return written;
}

std::string DesktopStringValue(std::string_view text) {
  std::string written;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      written += "\\\\";
    } else if (c == ' ' && (i == 0 || i + 1 == text.size())) {
      written += "\\s";  // a reader strips blanks around the value
    } else {
      written += c;
    }
  }
  return written;
}

std::optional<std::string> AutostartEntryText(std::string_view name,
                                              std::string_view program_path) {
  if (program_path.empty() || HasControlCharacter(name)) return std::nullopt;
  const std::optional<std::string> program = DesktopExecArgument(program_path);
  if (!program) return std::nullopt;
  std::string exec;
  if (program_path.find('%') == std::string_view::npos) {
    exec = *program + " " + std::string(kHiddenStartSwitch);
  } else {
    // Launchers look for the program named first in Exec before they turn "%%" back into
    // "%", so they would not find it and refuse the entry. The shell is found; the program
    // is its argument, where "%%" is read as it should be.
    const std::string script = "exec \"$0\" " + std::string(kHiddenStartSwitch);
    exec = std::string(kShellPath) + " -c " + *DesktopExecArgument(script) + " " + *program;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += DesktopStringValue(name);
  text += "\nExec=";
  text += exec;
  text += '\n';
  return text;
}

}  // namespace brisvane
