#pragma once

// The program's data folders: the user's own (<XDG data home>/morvelta/brisvane, where
// downloads go), then the program's folder (read-only on an installed system). Files are
// looked up in that order, so a user's copy wins.
//
// Threads: the main thread (QStandardPaths and the application object).

#include <QString>
#include <QStringList>

namespace brisvane {

QString UserDataFolder();
// The folder of the program file.
QString ProgramFolder();
// UserDataFolder, then ProgramFolder.
QStringList DataFolders();

// Clears `list`, then adds the bare name of every regular file "*.<extension>" (extension
// matched without regard to case) of "<folder>/<subfolder>" (or "<folder>" for an empty sub
// folder) of each data folder: the user's folder first, each folder sorted by name, a name
// found in both listed once.
void ListFiles(QStringList& list, const QString& subfolder, const QString& extension);

}  // namespace brisvane
