#pragma once

// IVideoPanel: what TKXCore::ConnectReceiver needs of a video panel. The panel's render
// window record is handed to the engine, which draws into it; the panel forwards its window
// messages to the renderer it is given.
//
// Threads: the main thread.

#include <cstdint>

#include "morvelta/morvelta.h"

namespace brisvane {

class IVideoPanel {
 public:
  virtual ~IVideoPanel() = default;
  // The record the engine draws through; it stays valid while the renderer may use it.
  virtual const KXRenderWindow* RenderWindow() const = 0;
  virtual void StopVideo() = 0;
  // The renderer to forward to; a null procedure when there is none.
  virtual void SetRenderer(KXRendererProc procedure, uintptr_t instance) = 0;
};

}  // namespace brisvane
