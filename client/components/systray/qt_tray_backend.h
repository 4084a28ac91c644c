#pragma once

// QtTrayBackend: TrayBackend over QSystemTrayIcon (a StatusNotifierItem host, or an XEmbed
// tray when no such host is on the session bus).
//
// Threads: the main thread; a QApplication must exist.

#include <QSystemTrayIcon>

#include "client/components/systray/tray_backend.h"

namespace brisvane {

class QtTrayBackend : public TrayBackend {
 public:
  QtTrayBackend();
  ~QtTrayBackend() override;

  bool IsAvailable() const override;
  void Show() override;
  void Hide() override;
  void SetToolTip(const QString& tip) override;
  void SetIcon(const QIcon& icon) override;
  void SetContextMenu(QMenu* menu) override;
  void SetActivationHandler(ActivationHandler handler) override;

 private:
  // Declared first: the icon's activation connection calls it until the icon is gone.
  ActivationHandler handler_;
  QSystemTrayIcon icon_;
};

}  // namespace brisvane
