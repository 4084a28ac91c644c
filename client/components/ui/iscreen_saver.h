#pragma once

// IScreenSaver: the desktop's screen saver as the main window uses it: kept from starting
// during a call, and left when a call comes in. DesktopScreenSaver is the program's; tests
// pass a fake that records the calls.
//
// Threads: the main thread.

class QWidget;

namespace brisvane {

class IScreenSaver {
 public:
  virtual ~IScreenSaver() = default;

  // The screen saver does not start until UnInhibit; a second Inhibit changes nothing.
  virtual void Inhibit() = 0;
  virtual void UnInhibit() = 0;
  // A running screen saver is left and `window` brought to the front.
  virtual void Wake(QWidget* window) = 0;
};

}  // namespace brisvane
