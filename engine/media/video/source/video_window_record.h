#pragma once

// What the sender hands a video source when it opens it: the render window of the preview
// (in; null for a source without a preview) and, once the source is open, the renderer's
// window procedure and instance for the program's video panel (out).

#include <cstdint>

#include "morvelta/morvelta.h"

namespace morvelta {

struct VideoWindowRecord {
  const KXRenderWindow* window = nullptr;
  KXRendererProc procedure = nullptr;
  uintptr_t instance = 0;
};

}  // namespace morvelta
