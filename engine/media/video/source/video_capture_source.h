#pragma once

// VideoCaptureSource: a video source of the sender, named by the application, with its own
// key. It reads the camera through its VideoCaptureDevice child ("VideoCapture"), hands the
// send thread I420 frames of the send size and shows each one in its preview renderer.
// PushedVideoSource, which takes frames from the application instead, derives from it.
//
// Buffers: one block of I420 frames of the send size: the encoder's, the preview's (the
// renderer's frame buffer) and, for a pushed source, the push buffer. The encoder buffer is
// rewritten by every GetFrame; ReleaseFrame draws the preview from it, which leaves the frame in
// the preview buffer.
//
// Threads: Open, Close, SetWindow and the commands come from the application's thread;
// GetWaitHandle, GetFrame and ReleaseFrame from the send thread. The render window is
// exchanged under the renderer's lock: after SetWindow returns, no call reaches the old window
// (a draw in progress finishes first); the preview buffer is written under the same lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/video/capture/video_capture_device.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "engine/media/video/render/video_renderer.h"
#include "engine/media/video/source/video_window_record.h"
#include "platform/sys/clock.h"
#include "platform/sys/event.h"

namespace morvelta {

class VideoCaptureSource : public EngineNode {
 public:
  VideoCaptureSource(const char* name, EngineNode* sender, const kx::Clock& clock,
                     ProcessSettings& settings);
  ~VideoCaptureSource() override;

  // The device child for `send_format`'s size, the renderer on the record's window (its
  // procedure and instance go into the record) and the buffers. 0 when open; -1 when the size
  // is not usable (4..1024, multiples of 4) or the renderer could not be initialised, with
  // everything made deleted again.
  virtual int Open(VideoWindowRecord* record, const MediaFormat& send_format,
                   VideoCaptureDevices* devices);
  virtual void Close();
  // The event the send thread waits on; null when not open.
  virtual kx::Event* GetWaitHandle();
  // The newest frame (the encoder buffer) and the source rate; null when none could be read.
  virtual const uint8_t* GetFrame(int32_t* source_rate);
  // After every GetFrame that gave a frame: applies a pending window and draws the preview.
  void ReleaseFrame();
  // The preview's window from now on (null: none); the renderer, when initialised, is
  // prepared for it. The old window is not called again once this returns.
  void SetWindow(const KXRenderWindow* window);

  bool opened() const { return opened_; }
  VideoCaptureDevice* device() { return device_.get(); }
  VideoRenderer* renderer() { return renderer_.get(); }
  size_t frame_bytes() const { return frame_bytes_; }

  // "ResetWindow" op 2: the value is the address of the new KXRenderWindow (VT_UINT_PTR; 0
  // for none): SetWindow, 0. Anything else 1.
  int OnCommand(int op, const char* command, kx::Variant* value) override;
  bool IsKind(int kind) const override;

 protected:
  // The renderer on the preview buffer and the record's outputs; false (renderer deleted)
  // when it cannot be initialised.
  bool OpenRenderer(VideoWindowRecord* record);
  // The size to send, when usable.
  bool TakeSendSize(const MediaFormat& send_format);
  uint8_t* encoder_buffer() { return frames_.data(); }
  uint8_t* preview_buffer() { return frames_.data() + frame_bytes_; }
  // The frame just put into the encoder buffer goes to the preview at ReleaseFrame, drawn from
  // there; the preview buffer then holds it as a copy would.
  void PreviewDue() { preview_due_ = true; }
  // "ResetWindow"; kNodeUnknownCommand for other commands.
  int CommandResetWindow(int op, const char* command, kx::Variant* value);

  const kx::Clock& clock_;
  ProcessSettings& settings_;
  bool opened_ = false;
  int32_t send_width_ = 0;
  int32_t send_height_ = 0;
  size_t frame_bytes_ = 0;
  std::vector<uint8_t> frames_;
  std::unique_ptr<VideoRenderer> renderer_;

 private:
  std::unique_ptr<VideoCaptureDevice> device_;
  KXRenderWindow window_{};
  bool has_window_ = false;
  KXRenderWindow new_window_{};
  bool has_new_window_ = false;
  bool window_pending_ = false;
  bool renderer_initialised_ = false;
  bool preview_due_ = false;
};

}  // namespace morvelta
