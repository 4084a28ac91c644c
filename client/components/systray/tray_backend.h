#pragma once

// TrayBackend: what TSysTray needs of the desktop's notification area. QtTrayBackend is the
// real one (QSystemTrayIcon); tests pass a recording fake.
//
// Threads: the main thread.

#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

namespace brisvane {

class TrayBackend {
 public:
  using ActivationHandler = std::function<void(QSystemTrayIcon::ActivationReason)>;

  virtual ~TrayBackend() = default;

  // Whether the desktop has a notification area now; it may appear after the program
  // started (a tray started later in the login session).
  virtual bool IsAvailable() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetToolTip(const QString& tip) = 0;
  virtual void SetIcon(const QIcon& icon) = 0;
  // The menu the icon pops up by itself on a context click; null for none. The backend does
  // not own it.
  virtual void SetContextMenu(QMenu* menu) = 0;
  // Called on the main thread when the user activates the icon.
  virtual void SetActivationHandler(ActivationHandler handler) = 0;
};

}  // namespace brisvane
