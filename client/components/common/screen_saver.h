#pragma once

// Waking the program's window out of a running screen saver (on an incoming call), through
// the desktop's org.freedesktop.ScreenSaver service on the session bus.
//
// Threads: the main thread.

#include <QDBusConnection>
#include <QWidget>

namespace brisvane {

// Asks GetActive, waiting at most 500 ms; when the answer is true, raises and activates
// `window`. No bus, no service, no answer in time or false: nothing. Answers whether it woke
// the window.
bool WakeFromScreenSaver(QWidget* window);
// The same over a given bus connection.
bool WakeFromScreenSaver(QWidget* window, const QDBusConnection& bus);

}  // namespace brisvane
