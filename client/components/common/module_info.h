#pragma once

// The running program's file: its full path and its version text.
//
// Threads: any.

#include <QString>
#include <string>

namespace brisvane {

// The full path of the program file as the kernel reports it (/proc/self/exe), never cut;
// empty when it cannot be had.
std::string ModulePathBytes();
// The same, decoded as a file name.
QString GetModulePath();

// The build's four version numbers joined by "." for the running program's file; "" for any
// other file, which carries no version information on Linux.
QString GetFileVersionString(const QString& file_name);

}  // namespace brisvane
