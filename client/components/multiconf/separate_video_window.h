#pragma once

// SeparateVideoWindow: a window of its own for one picture of the group layout (a participant's
// or my own camera's), made by the factory the group frame installs. The layout moves the
// picture into the window's video panel, gives it a caption and the maximize permission, and
// shows, raises and closes it; the window calls back when the user asks to dock it (closing it
// included).
//
// Threads: the main thread.

#include <QString>
#include <functional>
#include <memory>

namespace brisvane {

class TVideoPanel;

class SeparateVideoWindow {
 public:
  virtual ~SeparateVideoWindow() = default;

  virtual TVideoPanel* VideoPanel() = 0;
  virtual void SetCaption(const QString& caption) = 0;
  // Whether the window may grow past twice 320 x 240.
  virtual void SetMaximizeAllowed(bool allowed) = 0;
  virtual void ShowWindow() = 0;
  virtual void RaiseWindow() = 0;
  // Hides it; it may be shown again.
  virtual void CloseWindow() = 0;
  // What to call when the user asks to dock; replaces the one before.
  virtual void SetOnDockRequest(std::function<void()> on_dock) = 0;
};

using SeparateVideoWindowFactory = std::function<std::unique_ptr<SeparateVideoWindow>()>;

}  // namespace brisvane
