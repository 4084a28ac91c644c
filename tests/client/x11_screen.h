#pragma once

// Helpers of the tests that run on a real X server (Xvfb): screenshots read back as images,
// pointer and keyboard input through xdotool, and bounded waits that keep the event loop
// running.

#include <QColor>
#include <QImage>
#include <QStringList>
#include <functional>

namespace brisvane::testing {

// Runs the event loop until `done` answers true or `timeout_ms` passes; answers `done`.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 5000);
// Runs the event loop for that long.
void SpinFor(int ms);

// The whole screen (import -window root); a null image when it could not be taken.
QImage Screenshot();

// Runs xdotool with these arguments while the event loop keeps running (the windows it
// drives are this process's own); true when it ran and exited 0.
bool Xdotool(const QStringList& arguments);

// Whether two colours are the same within a small tolerance per channel.
bool SameColour(QColor a, QColor b);

}  // namespace brisvane::testing
