// One copy of a program with a single-instance guard, for the two-process tests:
//   instance_peer NAME activate|kill stay|exit|ignore
// Prints "check true|false <ms>" (how long CheckInstance took), then, while it runs, "notify"
// for each wake-up. "stay" keeps running, "exit" frees the guard and ends on the first
// wake-up, "ignore" has no notify handler at all. Runs until a signal ends it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/components/instance/tkx_instance.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: instance_peer NAME activate|kill stay|exit|ignore\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  auto guard = std::make_unique<brisvane::TKXInstance>();
  guard->SetApplicationName(QString::fromUtf8(argv[1]));
  guard->SetMode(std::strcmp(argv[2], "kill") == 0 ? brisvane::imKillOld : brisvane::imActivateOld);
  const std::string behaviour = argv[3];
  if (behaviour == "stay") {
    QObject::connect(guard.get(), &brisvane::TKXInstance::OnNotify, [] { Say("notify"); });
  } else if (behaviour == "exit") {
    QObject::connect(guard.get(), &brisvane::TKXInstance::OnNotify, &app, [&guard] {
      Say("notify");
      // As the program does: the handler closes it, and the guard goes with it.
      QTimer::singleShot(0, [&guard] {
        guard.reset();
        Say("exit");
        QCoreApplication::quit();
      });
    });
  }

  QElapsedTimer took;
  took.start();
  const bool may_run = guard->CheckInstance();
  std::printf("check %s %lld\n", may_run ? "true" : "false",
              static_cast<long long>(took.elapsed()));
  std::fflush(stdout);
  if (!may_run) return 0;
  return app.exec();
}
