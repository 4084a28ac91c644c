#pragma once

// SignalPipe: SIGTERM and SIGINT as a Qt signal on the main thread. The handlers only write
// the signal's number to a pipe (all a handler may do); a QSocketNotifier on its other end
// raises Signalled there, where the main window closes in its order.
//
// One at a time in a process; destroying it restores the previous handlers.
//
// Threads: made and used on the main thread; the handlers run wherever the kernel delivers.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace brisvane {

class SignalPipe : public QObject {
  Q_OBJECT

 public:
  explicit SignalPipe(QObject* parent = nullptr);
  ~SignalPipe() override;

  // Whether the pipe and both handlers are in place.
  bool Ready() const { return notifier_ != nullptr; }

 signals:
  void Signalled(int signal_number);

 private:
  void Drain();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace brisvane
