/*
 * Walks the arguments once, with a pointer to the awaited value as its only state. A switch that
 * takes a value sets the pointer through ValueOf, and the next argument is stored through it.
 */
#include "client/app/command_line.h"

#include <string>

namespace brisvane {
namespace {

std::string* ValueOf(const QString& name, TProgramGlobals& globals) {
  if (name == QLatin1String("/f")) return &globals.SwitchFile;
  if (name == QLatin1String("/p")) return &globals.SwitchP;
  if (name == QLatin1String("/l")) return &globals.SwitchL;
  if (name == QLatin1String("/c")) return &globals.SwitchC;
  if (name == QLatin1String("/t")) return &globals.SwitchT;
  if (name == QLatin1String("/serv")) return &globals.SwitchServer;
  if (name == QLatin1String("/port")) return &globals.SwitchPort;
  if (name == QLatin1String("/servip")) return &globals.SwitchServerIP;
  return nullptr;
}

}  // namespace

void CommandLine(const QStringList& arguments, TProgramGlobals& globals) {
  std::string* awaited = nullptr;
  for (const QString& argument : arguments) {
    // Has to come before the switch tests, or a value that looks like a switch would be taken as
    // one. A switch at the very end leaves its field as it was.
    if (awaited != nullptr) {
      *awaited = argument.toStdString();
      awaited = nullptr;
    } else if (argument == QLatin1String("/m")) {
      globals.HiddenStart = true;
    } else {
      awaited = ValueOf(argument, globals);
    }
  }
}

}  // namespace brisvane
