// The main of every test program of the Qt program's parts: a QApplication exists while the
// tests run, as in the program. Without a platform named in the environment the offscreen one
// is used, so a test run by hand behaves as under ctest; the Xvfb runner names "xcb".

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display, and gets none under the runner.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
