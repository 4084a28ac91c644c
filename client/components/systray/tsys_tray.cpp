/*
 * Keeps the wanted state of a tray icon apart from what the desktop shows, and turns tray
 * activations into mouse events. visible_ is what the caller asked for and shown_ is whether the
 * backend was told to show. Setters store their value and reach the backend just while shown_ is
 * true; ShowIcon hands over the stored values when the icon appears.
 */
#include "client/components/systray/tsys_tray.h"

#include <QCursor>
#include <QGuiApplication>

#include "client/components/systray/qt_tray_backend.h"
#include "client/components/systray/systray_constants.h"

namespace brisvane {

// Counts code points but advances in UTF-16 units. With max_chars 2, "a", a surrogate pair and "b"
// (4 units) move end to 1, then 3, so the pair stays whole. A lone surrogate counts as one; a
// limit of 0 or less gives an empty string.
QString CutToCodePoints(const QString& text, int max_chars) {
  qsizetype end = 0;
  for (int chars = 0; chars < max_chars && end < text.size(); ++chars) {
    const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                      text.at(end + 1).isLowSurrogate();
    end += pair ? 2 : 1;
  }
  return text.left(end);
}

TSysTray::TSysTray(QObject* owner, std::unique_ptr<TrayBackend> backend)
    : QObject(owner), backend_(backend ? std::move(backend) : std::make_unique<QtTrayBackend>()) {
  backend_->SetActivationHandler(
      [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
}

TSysTray::~TSysTray() {
  SetVisible(false);
  // The backend outlives this destructor's body, so its handler, which captures this, is cleared
  // first.
  backend_->SetActivationHandler(nullptr);
}

void TSysTray::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    // With no tray yet, visible_ stays true and shown_ false, the state TrayAvailable looks for
    // when it shows the icon later.
    if (backend_->IsAvailable()) ShowIcon();
  } else if (shown_) {
    backend_->Hide();
    shown_ = false;
  }
}

void TSysTray::ShowIcon() {
  // Hint, icon and menu go in before Show, because changes made while hidden were stored without
  // reaching the backend.
  backend_->SetToolTip(hint_);
  backend_->SetIcon(ShownIcon());
  backend_->SetContextMenu(popup_menu_.data());
  backend_->Show();
  shown_ = true;
}

bool TSysTray::TrayAvailable() {
  const bool available = backend_->IsAvailable();
  if (available && visible_ && !shown_) ShowIcon();
  return available;
}

void TSysTray::SetPopupMenu(QMenu* menu) {
  popup_menu_ = menu;
  if (shown_) backend_->SetContextMenu(menu);
}

void TSysTray::SetIcon(const QIcon& icon) {
  icon_ = icon;
  if (shown_) backend_->SetIcon(ShownIcon());
}

void TSysTray::SetHint(const QString& hint) {
  const QString cut = CutToCodePoints(hint, kMaxTrayHintChars);
  // The cut text is compared, so a 70-character hint that differs from the current one just after
  // character 63 changes nothing.
  if (cut == hint_) return;
  hint_ = cut;
  if (shown_) backend_->SetToolTip(hint_);
}

QIcon TSysTray::ShownIcon() const { return icon_.isNull() ? QGuiApplication::windowIcon() : icon_; }

void TSysTray::Activated(QSystemTrayIcon::ActivationReason reason) {
  // Read once before any handler runs, so both events of a pair report the same place even if the
  // first handler takes long.
  const QPoint position = QCursor::pos();
  // A handler of the first event may free the tray (with deleteLater it is still here).
  const QPointer<TSysTray> alive(this);
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      emit OnClick();
      if (alive) emit OnMouseUp(Qt::LeftButton, position);
      break;
    case QSystemTrayIcon::DoubleClick:
      emit OnDblClick();
      if (alive) emit OnMouseDown(Qt::LeftButton, true, position);
      break;
    case QSystemTrayIcon::MiddleClick:
      emit OnMouseDown(Qt::MiddleButton, false, position);
      if (alive) emit OnMouseUp(Qt::MiddleButton, position);
      break;
    case QSystemTrayIcon::Context:
      emit OnMouseDown(Qt::RightButton, false, position);
      break;
    case QSystemTrayIcon::Unknown:
      break;
  }
}

}  // namespace brisvane
