#pragma once

// TKXInstance: lets one copy of the program run per user session. The first copy holds an
// exclusive lock on "<runtime folder>/<ApplicationName>.lock" and listens on the local socket
// "<runtime folder>/<ApplicationName>_Event"; a later copy sends one byte there (the old copy
// raises OnNotify) and then either gives up (imActivateOld) or waits up to 5 s for the old
// copy to go and takes its place (imKillOld).
//
// The runtime folder is kx::PrivateRuntimeDir(): per user and private, so another local user
// can neither wake the program nor squat its name. The kernel drops the lock when a process
// dies, so a crashed copy never blocks a start.
//
// Threads: the main thread owns the object; a QCoreApplication must exist. OnNotify is raised
// there, once per connection that sent a byte.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/sys/unique_fd.h"

namespace brisvane {

enum TInstanceMode : int {
  imKillOld = 0,      // a new copy waits for the old one to close and replaces it
  imActivateOld = 1,  // a new copy quits and the old one is notified
};

class TKXInstance : public QObject {
  Q_OBJECT

 public:
  explicit TKXInstance(QObject* owner = nullptr);
  // Stops listening, then releases the lock, so that a copy waiting in imKillOld takes over.
  ~TKXInstance() override;

  const QString& ApplicationName() const { return application_name_; }
  void SetApplicationName(const QString& name) { application_name_ = name; }
  TInstanceMode Mode() const { return mode_; }
  void SetMode(TInstanceMode mode) { mode_ = mode; }

  // True when this process may continue. False for an empty or unusable name, when no
  // private runtime folder can be had, when the wake-up socket cannot be made, and when
  // another copy runs (imActivateOld) or does not go within 5 s (imKillOld).
  bool CheckInstance();

  // Whether this guard owns the name.
  bool Owner() const { return server_ != nullptr; }

 signals:
  void OnNotify();

 private:
  bool TryLock();
  bool StartServer();
  // Reaches the running copy and sends it one byte.
  void SignalRunningCopy() const;
  void OnNewConnection();
  void Release();

  QString application_name_;
  TInstanceMode mode_ = imKillOld;
  QString lock_path_;
  QString socket_path_;
  kx::UniqueFd lock_fd_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace brisvane
