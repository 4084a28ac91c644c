#pragma once

// The program's main procedure: the single-instance guard, the command line, the engine
// binding and the main window, and the message loop; what the program's entry calls.
//
// Threads: the main thread.

namespace brisvane {

// The process's exit status.
int RunBrisvane(int argc, char** argv);

}  // namespace brisvane
