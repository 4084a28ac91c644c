#pragma once

// ScaleFonts: the skinned forms' font fix for a screen that is not at the designed density.
// The fixed layouts were made for 11-pixel text; where a device pixel is not a logical one,
// the component and every child get the skin's family at 11 logical pixels, so the text keeps
// its place in the layout. At a device pixel ratio of 1 nothing changes.
//
// Threads: the main thread.

#include <QWidget>

namespace brisvane {

// Answers whether it changed anything.
bool ScaleFonts(QWidget* component);
// The same for a given device pixel ratio (tests).
bool ScaleFonts(QWidget* component, qreal device_pixel_ratio);

}  // namespace brisvane
