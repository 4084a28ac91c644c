#pragma once

// TSysTray: one icon in the desktop's notification area, with a hint, a popup menu and mouse
// events. The main window keeps one to stay reachable while hidden and to show call state.
//
// Activations map to events as follows (Qt reports activations, not button presses):
//   left click     OnClick, then OnMouseUp(left)
//   double click   OnDblClick, then OnMouseDown(left, double click)
//   middle click   OnMouseDown(middle), then OnMouseUp(middle)
//   context click  OnMouseDown(right); the popup menu opens by itself
// The position reported is the cursor's.
//
// Threads: the main thread owns the object; a QApplication must exist.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <memory>

#include "client/components/systray/tray_backend.h"

namespace brisvane {

class TSysTray : public QObject {
  Q_OBJECT

 public:
  // With no backend given, the desktop's own (QtTrayBackend).
  explicit TSysTray(QObject* owner = nullptr, std::unique_ptr<TrayBackend> backend = nullptr);
  // Hides the icon first.
  ~TSysTray() override;

  bool Visible() const { return visible_; }
  // On a change: True shows the icon when the desktop has a notification area (asked each
  // time), False hides a shown icon. The value is stored in every case.
  void SetVisible(bool visible);

  // A destroyed menu reads as null.
  QMenu* PopupMenu() const { return popup_menu_.data(); }
  void SetPopupMenu(QMenu* menu);

  const QIcon& Icon() const { return icon_; }
  // An empty icon shows the application's window icon.
  void SetIcon(const QIcon& icon);

  const QString& Hint() const { return hint_; }
  // Only a different text changes anything; it is cut to 63 characters.
  void SetHint(const QString& hint);

  // Whether the icon is in the notification area now.
  bool Shown() const { return shown_; }
  // Whether the desktop has a notification area now. A wanted icon that found none when it
  // was made visible is shown at this point when a tray has started since.
  bool TrayAvailable();

 signals:
  void OnClick();
  void OnDblClick();
  void OnMouseDown(Qt::MouseButton button, bool double_click, QPoint position);
  void OnMouseUp(Qt::MouseButton button, QPoint position);

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);
  void ShowIcon();
  QIcon ShownIcon() const;

  std::unique_ptr<TrayBackend> backend_;
  bool visible_ = false;
  bool shown_ = false;
  QPointer<QMenu> popup_menu_;
  QIcon icon_;
  QString hint_;
};

// The first `max_chars` code points of `text`; a surrogate pair is never split.
QString CutToCodePoints(const QString& text, int max_chars);

}  // namespace brisvane
