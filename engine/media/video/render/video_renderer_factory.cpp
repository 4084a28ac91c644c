#include "engine/media/video/render/video_renderer_factory.h"

#include "engine/media/video/render/gdi_renderer.h"

namespace morvelta {

std::unique_ptr<VideoRenderer> MakeVideoRenderer(EngineNode* owner, const kx::Clock& clock,
                                                 ProcessSettings& settings) {
  // The accelerated kind would be made when its probe answered 0, which it never does here
  // (ProbeDirectDraw).
  return std::make_unique<GdiRenderer>(owner, clock, settings);
}

}  // namespace morvelta
