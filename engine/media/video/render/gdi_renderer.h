#pragma once

// GdiRenderer: the renderer that converts every frame to 32-bit RGB in software and presents
// it through the render window. The only kind built here: the accelerated kind has nothing to
// drive on this system, and its probe fails at its first step.
//
// Threads: as VideoRenderer.

#include "engine/media/video/render/video_renderer.h"

namespace morvelta {

class GdiRenderer final : public VideoRenderer {
 public:
  GdiRenderer(EngineNode* owner, const kx::Clock& clock, ProcessSettings& settings);
  ~GdiRenderer() override;

  int Prepare(int mode, const KXRenderWindow* window) override;
  int Draw(const KXRenderWindow* window) override;
};

}  // namespace morvelta
