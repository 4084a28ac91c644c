/*
 * Turns a name into a desktop-entry path under the user's config directory, then writes, deletes
 * or merely probes that file. RegisterRunAtStartup supplies the running program's path and hands
 * over to RegisterRunAtStartupFor, which checks the name before building a path from it.
 */
#include "client/components/common/run_at_startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "client/components/common/common_constants.h"
#include "client/components/common/desktop_entry.h"
#include "client/components/common/module_info.h"
#include "client/components/common/plain_name.h"

namespace brisvane {
namespace {

bool WriteEntry(const QString& path, const std::string& text) {
  // QSaveFile creates no directories, so the folder must exist before the file is opened.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(text.data(), static_cast<qint64>(text.size())) !=
      static_cast<qint64>(text.size())) {
    // Discards the temporary file, so an earlier entry at this path stays as it was.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

QString AutostartEntryPath(const QString& name) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
         QString::fromUtf8(kAutostartSubfolder.data(), kAutostartSubfolder.size()) + u'/' + name +
         QStringLiteral(".desktop");
}

bool RegisterRunAtStartupFor(const QString& name, const std::string& program_path, bool write,
                             bool remove) {
  if (!IsPlainFileName(name)) return false;
  const QString path = AutostartEntryPath(name);
  // Read before the write or removal below, since either can change the answer.
  const bool existed = QFileInfo::exists(path);
  if (write) {
    const QByteArray utf8_name = name.toUtf8();
    // Without a text, an entry already there is left untouched.
    if (const auto text = AutostartEntryText(
            std::string_view(utf8_name.constData(), utf8_name.size()), program_path)) {
      WriteEntry(path, *text);
    }
  } else if (remove) {
    QFile::remove(path);
  }
  return existed;
}

bool RegisterRunAtStartup(const QString& name, bool write, bool remove) {
  return RegisterRunAtStartupFor(name, ModulePathBytes(), write, remove);
}

}  // namespace brisvane
