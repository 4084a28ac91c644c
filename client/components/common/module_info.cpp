/*
 * Asks the kernel for the running executable's path and gives out the build's version only for a
 * file that resolves to that same path.
 */
#include "client/components/common/module_info.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "client/brisvane_version.h"

namespace brisvane {

std::string ModulePathBytes() {
  // The link's length is not known in advance and may pass PATH_MAX; grow until it fits.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error, so a full buffer may hold a cut path: 255
    // bytes in 256 are accepted, 256 lead to a retry with 512.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    if (path.size() >= (std::size_t{1} << 20)) return {};
    path.resize(path.size() * 2);
  }
}

QString GetModulePath() {
  const std::string bytes = ModulePathBytes();
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString GetFileVersionString(const QString& file_name) {
  if (file_name.isEmpty()) return {};
  // Resolves symbolic links, so a link to the program counts as the program; a file that does not
  // exist gives an empty path.
  const QString wanted = QFileInfo(file_name).canonicalFilePath();
  if (wanted.isEmpty() || wanted != QFileInfo(GetModulePath()).canonicalFilePath()) return {};
  QStringList parts;
  for (const uint16_t number : kBrisvaneVersion) parts << QString::number(number);
  return parts.join(u'.');
}

}  // namespace brisvane
