#pragma once

// Limits and names of the program's texts, language files and data folders.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisvane {

// ---- Language files ---------------------------------------------------------------------

// The first line of every language file and of the built-in table.
inline constexpr std::string_view kLanguageFileSignature = "KXLANG 1";
// A file or a line beyond these is refused as a whole: a language file comes from a
// download or from the user, and one text is never that long.
inline constexpr std::size_t kMaxLanguageFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxLanguageLineBytes = 32 * 1024;
inline constexpr uint32_t kMinTextId = 1;
inline constexpr uint32_t kMaxTextId = 65535;
// What a language module's file name ends with.
inline constexpr std::string_view kLanguageFileSuffix = ".ln0";
// The sub folder of each data folder that holds language files.
inline constexpr std::string_view kLanguageFolder = "lang";
// The built-in table, compiled in as a Qt resource.
inline constexpr std::string_view kBuiltinTablePath = ":/strings/builtin.kxlang";

// ---- Resources and folders --------------------------------------------------------------

// Where the program's named raw-data resources live among its Qt resources.
inline constexpr std::string_view kRawDataResourcePrefix = ":/rcdata/";
// Below the user's XDG data home.
inline constexpr std::string_view kUserDataSubfolder = "morvelta/brisvane";
// Below the user's XDG config home.
inline constexpr std::string_view kAutostartSubfolder = "autostart";
// The switch that starts the program hidden, as the autostart entry passes it.
inline constexpr std::string_view kHiddenStartSwitch = "/m";
// Starts the program for an autostart entry whose program path the launcher cannot check.
inline constexpr std::string_view kShellPath = "/bin/sh";

// ---- Screen saver -----------------------------------------------------------------------

inline constexpr std::string_view kScreenSaverService = "org.freedesktop.ScreenSaver";
inline constexpr std::string_view kScreenSaverPath = "/org/freedesktop/ScreenSaver";
inline constexpr std::string_view kScreenSaverInterface = "org.freedesktop.ScreenSaver";
// An incoming call must not wait on a screen saver that does not answer.
inline constexpr int kScreenSaverTimeoutMs = 500;

}  // namespace brisvane
