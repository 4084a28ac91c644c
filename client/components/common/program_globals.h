#pragma once

// The program-wide state of the running program: the command line's switches, the hidden
// start, whether the main window exists, whether a shutdown runs, and the texts of the
// program's resources that the windows read. One per process (ProgramGlobals()), owned by the
// main thread; the main procedure fills it, the windows read and write it.
//
// Threads: the main thread.

#include <QString>
#include <string>

namespace brisvane {

struct TProgramGlobals {
  // Values of "/serv", "/servip", "/port", "/f" ("" when absent).
  std::string SwitchServer;
  std::string SwitchServerIP;
  std::string SwitchPort;
  std::string SwitchFile;
  // Values of "/p", "/l", "/c", "/t": stored, never read.
  std::string SwitchP;
  std::string SwitchL;
  std::string SwitchC;
  std::string SwitchT;
  // Start without showing the main window ("/m", or a start by automation).
  bool HiddenStart = false;
  // Started by automation (which keeps the window hidden until a client shows it).
  bool AutomationStart = false;
  // Set while the main window exists; a second copy's signal shows it only then.
  bool MainWindowReady = false;
  // From load until the main window is made, and again once it closes: no close then.
  bool ShutdownStarted = true;
  QString DefaultHelpURL;
  QString HelpFileName;
  QString HomeSite;
  QString ServiceName;
};

TProgramGlobals& ProgramGlobals();

}  // namespace brisvane
