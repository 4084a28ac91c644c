// A stand-in for the desktop's screen saver on the session bus:
//   screensaver_service true|false|silent
// Answers org.freedesktop.ScreenSaver.GetActive with true or false, or never ("silent");
// Inhibit with the next cookie (from 1) and UnInhibit of a cookie it gave, each printed as
// "inhibit <application> <reason> <cookie>" or "uninhibit <cookie>" (never answered when
// "silent"; an unknown cookie is answered with an error). Prints "ready" once it owns the
// name; runs until a signal ends it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

class ScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  explicit ScreenSaver(const char* mode) : mode_(mode) {}

 public slots:
  bool GetActive(const QDBusMessage& message) {
    if (mode_ == "silent") {
      message.setDelayedReply(true);  // and no reply ever comes
      return false;
    }
    return mode_ == "true";
  }

  uint Inhibit(const QString& application, const QString& reason, const QDBusMessage& message) {
    if (mode_ == "silent") {
      message.setDelayedReply(true);
      return 0;
    }
    const uint cookie = ++last_cookie_;
    cookies_.insert(cookie);
    std::printf("inhibit %s %s %u\n", qPrintable(application), qPrintable(reason), cookie);
    std::fflush(stdout);
    return cookie;
  }

  void UnInhibit(uint cookie, const QDBusMessage& message) {
    if (mode_ == "silent") {
      message.setDelayedReply(true);
      return;
    }
    if (cookies_.erase(cookie) == 0) {
      QDBusConnection::sessionBus().send(
          message.createErrorReply(QDBusError::InvalidArgs, "unknown cookie"));
      return;
    }
    std::printf("uninhibit %u\n", cookie);
    std::fflush(stdout);
  }

 private:
  std::string mode_;
  uint last_cookie_ = 0;
  std::set<uint> cookies_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screensaver_service true|false|silent\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  ScreenSaver saver(argv[1]);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/ScreenSaver", &saver,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.ScreenSaver")) {
    std::fprintf(stderr, "screensaver_service: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "screensaver_service.moc"
