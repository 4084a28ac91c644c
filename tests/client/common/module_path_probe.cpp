// Prints what the running program knows of its own file: its full path, then its version
// text. The test runs copies of it from long paths.

#include <QCoreApplication>
#include <cstdio>

#include "client/components/common/module_info.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString path = brisvane::GetModulePath();
  std::printf("%s\n%s\n", path.toUtf8().constData(),
              brisvane::GetFileVersionString(path).toUtf8().constData());
  return 0;
}
