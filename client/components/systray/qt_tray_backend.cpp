/*
 * Forwards the tray calls to a QSystemTrayIcon and passes its activations to a handler that can be
 * replaced at run time.
 */
#include "client/components/systray/qt_tray_backend.h"

namespace brisvane {

QtTrayBackend::QtTrayBackend() {
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // The handler is looked up at each activation, so a later
                     // SetActivationHandler takes effect without reconnecting; while it is empty,
                     // activations are dropped.
                     if (handler_) handler_(reason);
                   });
}

QtTrayBackend::~QtTrayBackend() { icon_.hide(); }

bool QtTrayBackend::IsAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTrayBackend::Show() { icon_.show(); }

void QtTrayBackend::Hide() { icon_.hide(); }

void QtTrayBackend::SetToolTip(const QString& tip) { icon_.setToolTip(tip); }

void QtTrayBackend::SetIcon(const QIcon& icon) { icon_.setIcon(icon); }

void QtTrayBackend::SetContextMenu(QMenu* menu) { icon_.setContextMenu(menu); }

void QtTrayBackend::SetActivationHandler(ActivationHandler handler) {
  handler_ = std::move(handler);
}

}  // namespace brisvane
