#pragma once

// VideoRenderer: the node "Render" under a video source or a receiver. It draws the owner's
// I420 frames into the program's render window (KXRenderWindow): saturation, optional
// software up-scaling (only with KXForceBicubic), the luma quantiser, I420 to 32-bit RGB, a
// resize to the window's client size when it differs, then `present`. The window's messages
// reach it through RendererWindowProc with the renderer's instance number.
//
// Threads: Draw runs on the send thread (previews) or the playout thread (receivers);
// Prepare also on the application's thread (window messages, the owners' commands); GetImage
// on the application's thread. The renderer's lock (re-entrant) serialises them all. The
// owner writes a new frame into the frame buffer only under that lock and marks it with
// MarkHoldingFrame; after a window change under the lock, no call reaches the old window.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/convert/video_converter.h"
#include "engine/media/video/format/video_format.h"
#include "morvelta/morvelta.h"
#include "platform/sys/clock.h"
#include "platform/sys/critical_section.h"

namespace morvelta {

class VideoRenderer : public EngineNode {
 public:
  static constexpr char kNodeName[] = "Render";

  // A child of `owner`. Each kind enters it in the table of live renderers at the end of its
  // constructor (Register), so that no window message reaches a half-built renderer.
  VideoRenderer(EngineNode* owner, const kx::Clock& clock, ProcessSettings& settings);
  ~VideoRenderer() override;

  // Draws frames of `format` (I420 as the owners give it) from `frame_buffer` into `window`
  // (may be null): prepares with modes 4, 2, 1 and 0 in turn and answers the sum of their
  // answers (0 only when all succeeded); 1 for an empty or unusable format.
  int Init(const KXRenderWindow* window, uint8_t* frame_buffer, const VideoFormat& format);
  // Not prepared; the renderer's own buffers freed.
  void Uninit();
  // 1 when the window's client width W is below the picture's width w, 2 below 1.5w, 3 below
  // 2w, else 4. A null window counts as width 0.
  int ScaleModeFor(const KXRenderWindow* window) const;

  // Mode 0 is ScaleModeFor(window). 0 (prepared) for modes 1..4, else 2.
  virtual int Prepare(int mode, const KXRenderWindow* window) = 0;
  // 0 when the picture was presented; 1 when not prepared, the frame failed to render (the
  // next frame tries again), there is no window, or `present` refused it.
  virtual int Draw(const KXRenderWindow* window) = 0;

  // The current picture as 32-bit RGB of `width` x `height` (multiples of 8) into
  // `destination` (stride 4 x width): 0, -1 not prepared, -2 bad size, -3 resize failed,
  // -4 conversion failed.
  int GetImage(uint8_t* destination, int width, int height);

  // A window message forwarded by the panel (KX_WM_*); the answer the procedure gives.
  intptr_t OnWindowMessage(const KXRenderWindow* window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam);

  // The owner's new frame is in the frame buffer (call under lock()).
  void MarkHoldingFrame();
  // Draws the owner's new frame `frame` as copying it into `frame_buffer` (the buffer the
  // renderer was initialised with, kept by the owner), MarkHoldingFrame and Draw would, leaving
  // the same bytes in the buffer, but without the separate copy where the draw reads the frame
  // in place. `frame` must not overlap the buffer. The answer is Draw's.
  int DrawFrame(std::span<const uint8_t> frame, std::span<uint8_t> frame_buffer,
                const KXRenderWindow* window);
  kx::CriticalSection& lock() const { return lock_; }
  uintptr_t instance() const { return instance_; }
  bool prepared() const;
  int scale_mode() const;
  int display_width() const;
  int display_height() const;

  // "GetCapability" op 1: the capability (VT_INT), other ops 3. "GetImage" op 1: [address of
  // the destination, small]: 160x120 when small, else 320x240; 3 when it cannot be made (the
  // destination then untouched), not an array, or another op.
  int OnCommand(int op, const char* command, kx::Variant* value) override;

 protected:
  // The steps from the frame buffer to the display picture, when holding a frame; false when
  // a step failed (the frame stays held).
  virtual bool Render();
  // Frees the pictures the renderer allocated itself.
  void FreeOwned();
  // Enters the renderer in the table of live renderers and gives it its instance number.
  void Register();
  // Takes the renderer out of the table of live renderers, after a window message in progress
  // has finished. Every kind calls it first in its destructor: a message that arrived while
  // the kind's own parts were going would call a virtual of a half-destroyed object.
  void Unregister();
  // Presents the display picture in the window's client size (sides rounded up to multiples
  // of 4), resized when it differs: 0 shown, 1 otherwise.
  int Present(const KXRenderWindow* window);

  const kx::Clock& clock_;
  ProcessSettings& settings_;
  mutable kx::CriticalSection lock_;

  uint32_t last_paint_ms_ = 0;
  BitmapHeader input_header_;
  BitmapHeader display_header_;
  int input_width_ = 0;
  int input_height_ = 0;
  uint32_t owned_ = 0;
  uint8_t* frame_buffer_ = nullptr;
  uint8_t* picture_ = nullptr;
  uint8_t* scaled_ = nullptr;
  uint8_t* display_ = nullptr;
  std::vector<uint8_t> picture_buffer_;
  std::vector<uint8_t> scaled_buffer_;
  std::vector<uint8_t> display_buffer_;
  std::vector<uint8_t> resize_buffer_;
  std::vector<uint8_t> image_buffer_;
  VideoConverter converter_;
  int32_t upscale_seen_ = 0;
  int depth_ = 32;
  bool prepared_ = false;
  int scale_mode_ = 0;
  int capability_ = 1;
  bool holding_frame_ = false;
  // Where the held frame is while DrawFrame runs: the frame buffer's content until Render has
  // taken it there.
  const uint8_t* pending_frame_ = nullptr;
  int display_stride_ = 0;

 private:
  // A redraw a window message asks for, skipped within 49 ms of the last one.
  void Redraw(const KXRenderWindow* window);
  // The input to I420 in the picture buffer, by the input's compression.
  bool ToI420();
  // Copies a frame DrawFrame handed over into the frame buffer, if one is still pending.
  void TakePendingFrame();

  uintptr_t instance_ = 0;
};

}  // namespace morvelta
