#pragma once

// The run-at-startup entry: an XDG autostart file "<XDG config home>/autostart/<name>.desktop"
// that starts the program hidden ("/m") at login.
//
// Threads: the main thread (QStandardPaths).

#include <QString>
#include <string>

namespace brisvane {

// Answers whether the entry existed before this call. With `write` the entry is written
// (atomically) for the running program; otherwise with `remove` it is deleted; with neither
// nothing changes. A name that is not a plain file name answers False and changes nothing; a
// program path the entry cannot carry (a control character, not UTF-8) writes nothing.
bool RegisterRunAtStartup(const QString& name, bool write, bool remove);

// The same for the program at `program_path`.
bool RegisterRunAtStartupFor(const QString& name, const std::string& program_path, bool write,
                             bool remove);

// Where the entry of that name lives.
QString AutostartEntryPath(const QString& name);

}  // namespace brisvane
