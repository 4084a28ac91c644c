/*
 * Draws due frames and changes the window only between them. SetWindow just records a request,
 * which Show applies before drawing, so window() reports the old window until then. The renderer's
 * lock guards this state.
 */
#include "engine/media/receivers/playout/renderer_playout_sink.h"

#include <mutex>

namespace morvelta {

RendererPlayoutSink::RendererPlayoutSink(VideoRenderer& renderer, std::span<uint8_t> render_buffer,
                                         const KXRenderWindow* window)
    : renderer_(renderer), render_buffer_(render_buffer), window_(window) {}

void RendererPlayoutSink::Show(std::span<const uint8_t> frame) {
  std::lock_guard lock(renderer_.lock());
  ApplyPendingWindow();
  // Drawn from the frame where it is; the render buffer ends up holding it as a copy would.
  renderer_.DrawFrame(frame, render_buffer_, window_);
}

void RendererPlayoutSink::SetWindow(const KXRenderWindow* window) {
  std::lock_guard lock(renderer_.lock());
  // A second request before the next frame replaces the first. The flag marks a request, so a null
  // window can be one too.
  new_window_ = window;
  window_change_pending_ = true;
}

void RendererPlayoutSink::ApplyPendingWindow() {
  // Show already holds this lock when it calls here, so the lock has to be re-entrant.
  std::lock_guard lock(renderer_.lock());
  if (!window_change_pending_) return;
  window_ = new_window_;
  window_change_pending_ = false;
}

const KXRenderWindow* RendererPlayoutSink::window() const {
  std::lock_guard lock(renderer_.lock());
  return window_;
}

bool RendererPlayoutSink::window_change_pending() const {
  std::lock_guard lock(renderer_.lock());
  return window_change_pending_;
}

}  // namespace morvelta
