#pragma once

// Small helpers the skinned forms share: controls made at their exact place with their object
// name (tests and the localisation find them by it), labels that show plain text only, and
// centring a window on another or on its screen.
//
// Threads: the main thread.

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QWidget>

namespace brisvane {

// A label at (x, y); with a width and no height, one line high. Its text is never markup.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int width = -1, int height = -1);
QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& place);
// Moves `window` so that its centre is `over`'s (its screen's available area when null).
void CentreOn(QWidget* window, const QWidget* over);

}  // namespace brisvane
