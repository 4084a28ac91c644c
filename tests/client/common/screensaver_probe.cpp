// Asks the session's screen saver once, as the program does on an incoming call, and prints
// "woke <0|1> <milliseconds>".

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>

#include "client/components/common/screen_saver.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  QElapsedTimer took;
  took.start();
  const bool woke = brisvane::WakeFromScreenSaver(&window);
  std::printf("woke %d %lld\n", woke ? 1 : 0, static_cast<long long>(took.elapsed()));
  return 0;
}
