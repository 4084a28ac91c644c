#pragma once

// MissedAnswer: how the user answered the last missed-calls notice: 0 none (or closed by the
// program), 1 List, 2 Cancel. Program-wide, read by the main window after the notice.
//
// Threads: the main thread.

namespace brisvane {

extern int MissedAnswer;

}  // namespace brisvane
