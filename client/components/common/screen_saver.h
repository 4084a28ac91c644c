#pragma once

// Waking the program's window out of a running screen saver (on an incoming call), and
// keeping the screen saver from starting during a call, through the desktop's
// org.freedesktop.ScreenSaver service on the session bus. Every call waits at most 500 ms:
// no bus, no service or no answer in time changes nothing.
//
// Threads: the main thread.

#include <QDBusConnection>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace brisvane {

// Asks GetActive, waiting at most 500 ms; when the answer is true, raises and activates
// `window`. No bus, no service, no answer in time or false: nothing. Answers whether it woke
// the window.
bool WakeFromScreenSaver(QWidget* window);
// The same over a given bus connection.
bool WakeFromScreenSaver(QWidget* window, const QDBusConnection& bus);

// Inhibit: the screen saver does not start until UnInhibitScreenSaver with the answered
// cookie (or until this process leaves the bus). 0 when nothing was inhibited.
uint32_t InhibitScreenSaver(const QString& application, const QString& reason);
uint32_t InhibitScreenSaver(const QString& application, const QString& reason,
                            const QDBusConnection& bus);
// UnInhibit of a cookie InhibitScreenSaver answered; a cookie of 0 sends nothing. Answers
// whether the service took it.
bool UnInhibitScreenSaver(uint32_t cookie);
bool UnInhibitScreenSaver(uint32_t cookie, const QDBusConnection& bus);

}  // namespace brisvane
