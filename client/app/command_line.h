#pragma once

// CommandLine: the program's switches. Arguments are compared exactly (so "/M" is no switch);
// "/f", "/p", "/l", "/c", "/t", "/serv", "/port" and "/servip" take the next argument as their
// value whatever it says ("/serv /m" makes "/m" the value); "/m" starts hidden. The later
// value wins; anything else is skipped.
//
// Threads: the main thread.

#include <QStringList>

#include "client/components/common/program_globals.h"

namespace brisvane {

// `arguments` without the program's name.
void CommandLine(const QStringList& arguments, TProgramGlobals& globals);

}  // namespace brisvane
