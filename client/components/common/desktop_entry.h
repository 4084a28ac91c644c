#pragma once

// Text of the XDG autostart entry that starts the program hidden at login, written by the
// Desktop Entry rules: a program path may hold spaces, quotes, '$', '%' and backslashes, and
// must reach the launcher as one argument.
//
// Threads: any.

#include <optional>
#include <string>
#include <string_view>

namespace brisvane {

// One Exec argument: in double quotes with '"', '`', '$' and '\' escaped by a backslash, then
// the string escape that doubles every backslash, then '%' written "%%". Nullopt for text that
// is not valid UTF-8 or holds a control character (a key file line cannot carry it).
std::optional<std::string> DesktopExecArgument(std::string_view argument);

// A value of type string: backslashes doubled, a leading or trailing space written "\s".
// The text must hold no control character.
std::string DesktopStringValue(std::string_view text);

// "[Desktop Entry]" with Type=Application, Name=<name> and Exec=<program> /m; nullopt when
// the program path cannot be written. A program path holding '%' is started through
// "/bin/sh -c 'exec "$0" /m' <program>": launchers check that the first word of Exec exists
// before they read "%%" as '%'.
std::optional<std::string> AutostartEntryText(std::string_view name, std::string_view program_path);

}  // namespace brisvane
