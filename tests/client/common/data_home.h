#pragma once

// Points the user's XDG data home at a private temporary folder for one test, and gives the
// program's data folders as the code under test sees them.

#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <string>

#include "client/components/common/data_folders.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {

class DataHome {
 public:
  DataHome() {
    const char* old = ::getenv("XDG_DATA_HOME");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  ~DataHome() {
    if (had_) {
      ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  bool ok() const { return !home_.path().empty(); }
  QString User() const { return UserDataFolder(); }
  QString Program() const { return ProgramFolder(); }

  // Writes `bytes` to "<folder>/<relative>", making the folders on the way.
  static bool Write(const QString& folder, const QString& relative, const QByteArray& bytes) {
    const QString path = folder + "/" + relative;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }

 private:
  kx::testing::TempDir home_{"data-home"};
  std::string saved_;
  bool had_ = false;
};

// A name no other test program uses at the same time in the shared program folder.
inline QString UniqueName(const QString& stem) { return stem + "-" + QString::number(::getpid()); }

}  // namespace brisvane
