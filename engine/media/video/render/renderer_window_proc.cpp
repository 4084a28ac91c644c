/*
 * Routes a panel's window message to the renderer behind an instance number.
 */
#include "engine/media/video/render/renderer_window_proc.h"

#include "engine/media/video/render/renderer_table.h"
#include "engine/media/video/render/video_renderer.h"

namespace morvelta {

intptr_t RendererWindowProc(const KXRenderWindow* window, uint32_t message, uintptr_t wparam,
                            intptr_t lparam, uintptr_t instance) {
  // The table's mutex stays locked during OnWindowMessage and is not recursive, so the handler
  // must not create or delete a renderer.
  return RendererTable::Instance().WithRenderer(
      instance, intptr_t{0}, [&](VideoRenderer& renderer) {
        return renderer.OnWindowMessage(window, message, wparam, lparam);
      });
}

static_assert(std::is_same_v<decltype(&RendererWindowProc), KXRendererProc>,
              "RendererWindowProc is what the panel calls");

}  // namespace morvelta
