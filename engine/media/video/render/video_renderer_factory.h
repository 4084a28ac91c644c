#pragma once

// The renderer an owner (a video source, a receiver) makes: the accelerated kind when its
// probe succeeds, else the software one. Here the probe always fails, so it is a GdiRenderer.
//
// Threads: the owner's.

#include <memory>

#include "engine/media/video/render/video_renderer.h"

namespace morvelta {

std::unique_ptr<VideoRenderer> MakeVideoRenderer(EngineNode* owner, const kx::Clock& clock,
                                                 ProcessSettings& settings);

}  // namespace morvelta
