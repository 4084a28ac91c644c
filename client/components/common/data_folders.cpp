/*
 * Derives both folders anew on each call, from the XDG data location and the path of the running
 * executable. ListFiles walks them in the order of DataFolders and drops a name it has seen
 * before, so a listed name stands for the copy that a lookup in the same order meets first.
 */
#include "client/components/common/data_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

#include "client/components/common/common_constants.h"
#include "client/components/common/module_info.h"

namespace brisvane {

QString UserDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
         QString::fromUtf8(kUserDataSubfolder.data(), kUserDataSubfolder.size());
}

QString ProgramFolder() { return QFileInfo(GetModulePath()).absolutePath(); }

QStringList DataFolders() { return {UserDataFolder(), ProgramFolder()}; }

void ListFiles(QStringList& list, const QString& subfolder, const QString& extension) {
  list.clear();
  const QString suffix = u'.' + extension;
  QSet<QString> seen;
  for (const QString& folder : DataFolders()) {
    const QDir dir(subfolder.isEmpty() ? folder : folder + u'/' + subfolder);
    QStringList names;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
      const QString name = entry.fileName();
      if (name.endsWith(suffix, Qt::CaseInsensitive)) names << name;
    }
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
      // Compared by exact case: "de.ln0" and "DE.LN0" are both listed, though the suffix test
      // accepts either.
      if (!seen.contains(name)) {
        seen.insert(name);
        list << name;
      }
    }
  }
}

}  // namespace brisvane
