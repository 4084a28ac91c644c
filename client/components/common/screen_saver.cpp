#include "client/components/common/screen_saver.h"

#include <QDBusMessage>
#include <QVariant>

#include "client/components/common/common_constants.h"

namespace brisvane {
namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool WakeFromScreenSaver(QWidget* window, const QDBusConnection& bus) {
  if (window == nullptr || !bus.isConnected()) return false;
  const QDBusMessage call =
      QDBusMessage::createMethodCall(FromView(kScreenSaverService), FromView(kScreenSaverPath),
                                     FromView(kScreenSaverInterface), QStringLiteral("GetActive"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, kScreenSaverTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
  const QVariant active = reply.arguments().constFirst();
  if (active.metaType().id() != QMetaType::Bool || !active.toBool()) return false;
  window->raise();
  window->activateWindow();
  return true;
}

bool WakeFromScreenSaver(QWidget* window) {
  if (window == nullptr) return false;
  return WakeFromScreenSaver(window, QDBusConnection::sessionBus());
}

}  // namespace brisvane
