/*
 * Runs command-line tools for the tests and waits for them with the event loop running. Screenshot
 * and Xdotool both go through RunTool, which starts the program and leaves the wait for its end to
 * SpinUntil, so the test's own windows can paint and take input meanwhile.
 */
#include "tests/client/x11_screen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

namespace brisvane::testing {
namespace {

constexpr int kToolTimeoutMs = 15000;

// Runs a program to its end while this process keeps answering its X events.
bool RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForStarted(kToolTimeoutMs)) return false;
  const bool ended =
      SpinUntil([&] { return process.state() == QProcess::NotRunning; }, kToolTimeoutMs);
  if (!ended) {
    // Killed and waited for, so no running child is left when the QProcess is destroyed.
    process.kill();
    process.waitForFinished();
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

bool SpinUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    // Asked once more when time is up, since the last round of events may have fulfilled it.
    if (elapsed.elapsed() > timeout_ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void SpinFor(int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QImage Screenshot() {
  QTemporaryDir folder;
  if (!folder.isValid()) return {};
  const QString file = folder.filePath("screen.png");
  if (!RunTool("import", {"-window", "root", file})) return {};
  // The picture is loaded before the return, because the temporary folder deletes the file when it
  // goes out of scope.
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

bool Xdotool(const QStringList& arguments) { return RunTool("xdotool", arguments); }

bool SameColour(QColor a, QColor b) {
  // Against 255, a channel of 247 still matches and 246 does not.
  return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
         std::abs(a.blue() - b.blue()) <= 8;
}

}  // namespace brisvane::testing
