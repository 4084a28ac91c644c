#pragma once

// MagnetWindow: what window snapping needs of a top-level window. Rectangles are in screen
// pixels with exclusive right and bottom edges.
//
// Threads: the main thread.

#include "client/components/magnet/magnet_rect.h"

namespace brisvane {

class MagnetWindow {
 public:
  virtual ~MagnetWindow() = default;

  // The outer bounds.
  virtual MagnetRect Bounds() const = 0;
  // The client area (for a frameless window, its bounds).
  virtual MagnetRect ClientArea() const = 0;
  // The work area of the screen the window is on (the whole screen when there is none).
  virtual MagnetRect WorkArea() const = 0;
  // Shown and not minimised: only what the user sees attracts other windows.
  virtual bool IsShown() const = 0;
  // Moves the outer bounds' top-left corner there.
  virtual void MoveTo(MagnetPoint top_left) = 0;
  // The same value for two objects that stand for one window.
  virtual const void* Identity() const = 0;
};

}  // namespace brisvane
