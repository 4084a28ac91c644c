/*
 * Builds D-Bus method calls to one screen-saver service and checks each reply before using it. The
 * overloads without a bus fetch the session bus and hand over to those that take one. The calls
 * block the calling thread until a reply or the timeout. Nothing is stored here: the caller keeps
 * the cookie from InhibitScreenSaver and passes it back to UnInhibitScreenSaver.
 */
#include "client/components/common/screen_saver.h"

#include <QDBusMessage>
#include <QVariant>

#include "client/components/common/common_constants.h"

namespace brisvane {
namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QDBusMessage ScreenSaverCall(const char* method) {
  return QDBusMessage::createMethodCall(FromView(kScreenSaverService), FromView(kScreenSaverPath),
                                        FromView(kScreenSaverInterface),
                                        QString::fromLatin1(method));
}

}  // namespace

bool WakeFromScreenSaver(QWidget* window, const QDBusConnection& bus) {
  if (window == nullptr || !bus.isConnected()) return false;
  const QDBusMessage reply =
      bus.call(ScreenSaverCall("GetActive"), QDBus::Block, kScreenSaverTimeoutMs);
  // A timeout comes back as an error message, so it ends here too.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
  const QVariant active = reply.arguments().constFirst();
  // The type is tested first because toBool also converts other types: a non-zero number would
  // count as true.
  if (active.metaType().id() != QMetaType::Bool || !active.toBool()) return false;
  window->raise();
  window->activateWindow();
  return true;
}

bool WakeFromScreenSaver(QWidget* window) {
  // Tested before sessionBus(), which may have to open the connection.
  if (window == nullptr) return false;
  return WakeFromScreenSaver(window, QDBusConnection::sessionBus());
}

uint32_t InhibitScreenSaver(const QString& application, const QString& reason,
                            const QDBusConnection& bus) {
  if (!bus.isConnected()) return 0;
  QDBusMessage call = ScreenSaverCall("Inhibit");
  call << application << reason;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kScreenSaverTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return 0;
  const QVariant cookie = reply.arguments().constFirst();
  // A D-Bus UINT32 arrives as UInt; other types give 0, the value UnInhibitScreenSaver refuses to
  // send.
  if (cookie.metaType().id() != QMetaType::UInt) return 0;
  return cookie.toUInt();
}

uint32_t InhibitScreenSaver(const QString& application, const QString& reason) {
  return InhibitScreenSaver(application, reason, QDBusConnection::sessionBus());
}

bool UnInhibitScreenSaver(uint32_t cookie, const QDBusConnection& bus) {
  if (cookie == 0 || !bus.isConnected()) return false;
  QDBusMessage call = ScreenSaverCall("UnInhibit");
  call << cookie;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kScreenSaverTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool UnInhibitScreenSaver(uint32_t cookie) {
  return UnInhibitScreenSaver(cookie, QDBusConnection::sessionBus());
}

}  // namespace brisvane
