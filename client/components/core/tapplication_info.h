#pragma once

// TApplicationInfo: the program's identity as TKXCore hands it to the engine. The main window
// fills it before Start; Start replaces Version with the program file's version text.
// RegString names the settings root below Software (the engine's and the program's own).
//
// Threads: the main thread.

#include <QString>

namespace brisvane {

struct TApplicationInfo {
  QString Version;
  QString FullName;
  QString AppName;
  QString CoreVersion;
  QString RegString = QStringLiteral("Morvelta\\Brisvane");
};

}  // namespace brisvane
