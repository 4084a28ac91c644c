#pragma once

// RendererPlayoutSink: shows a receiver's due frames through its renderer. A window change asked
// for by SetWindow is applied, and the renderer draws the frame into the render window, leaving
// it in the render buffer the renderer was initialised with (VideoRenderer::DrawFrame).
//
// Threads: Show on the scheduler thread; SetWindow and window() from the receiver's command
// thread. Both take the renderer's lock, which also keeps a frame from being written while
// the renderer reads the buffer (window messages, GetImage).

#include <cstdint>
#include <span>

#include "engine/media/receivers/playout/playout_sink.h"
#include "engine/media/video/render/video_renderer.h"
#include "morvelta/morvelta.h"

namespace morvelta {

class RendererPlayoutSink final : public PlayoutSink {
 public:
  // `render_buffer` is the frame buffer the renderer draws from (at least one frame).
  RendererPlayoutSink(VideoRenderer& renderer, std::span<uint8_t> render_buffer,
                      const KXRenderWindow* window);

  void Show(std::span<const uint8_t> frame) override;

  // The window the next frame is drawn into.
  void SetWindow(const KXRenderWindow* window);
  // Applies a change SetWindow asked for that no frame has applied yet (the receive thread's
  // end does this).
  void ApplyPendingWindow();

  const KXRenderWindow* window() const;
  bool window_change_pending() const;

 private:
  VideoRenderer& renderer_;
  std::span<uint8_t> render_buffer_;
  const KXRenderWindow* window_;
  const KXRenderWindow* new_window_ = nullptr;
  bool window_change_pending_ = false;
};

}  // namespace morvelta
