#pragma once

// VideoCaptureDevice: the node "VideoCapture" under a capture video source. It remembers the
// source's camera settings (in the source's key: "Channel", "VideoMode", "FrameRate",
// "DeviceName"), connects the named camera in the best format for the send size, reads it on
// its capture thread through the FrameGrabber into the frame mapping, and hands the newest
// picture, converted to I420 of the send size, to the send thread (ReadFrame).
//
// The frame mapping is one heap block owned here (10-byte header, two halves). The grabber
// writes the half named by bit 0 of the flags byte; ReadFrame reads the other one and flips
// the bit, so the first read after a start takes the half not yet written (one frame of
// latency).
//
// Stages: 0 nothing, 1 graph (nothing to make here), 2 grabber made, 3 device open, 4 buffers
// mapped, 10 running. BuildGraph answers 0 running, -1 no name or no usable format, -2 no such
// device (or it cannot be opened), -3 no buffers, -4 the device settled on another format, the
// picture cannot be read, or streaming failed; a failed build leaves its stages for Teardown.
//
// Threads: commands, BuildGraph, Teardown and the destructor come from the application's
// thread and take the device lock ("CaptureFPS" also from the send thread's broadcasts, under
// the same lock, so it never reaches a grabber Teardown released). ReadFrame runs on the send
// thread and takes only the mapping mutex (at most 100 ms; the mapping absent: -1). Run is the
// capture thread, stopped and joined first in Teardown. The mapping mutex and the frame event
// live as long as the device.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/thread/device_worker_thread.h"
#include "engine/media/video/capture/frame_grabber.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "engine/media/video/capture/video_format_list.h"
#include "engine/media/video/source/capture_converter.h"
#include "platform/sys/critical_section.h"
#include "platform/sys/event.h"
#include "platform/video/capture_stream.h"

namespace morvelta {

class VideoCaptureDevice final : public DeviceWorkerThread, public EngineNode {
 public:
  static constexpr char kNodeName[] = "VideoCapture";

  // A child of `source` sharing its key; loads the four values (a stored FrameRate outside
  // 5..40 becomes 15). `devices` finds cameras by name (null: none can be found);
  // `send_format`'s width and height are the size to capture.
  VideoCaptureDevice(EngineNode* source, VideoCaptureDevices* devices,
                     const MediaFormat& send_format);
  // Tears down and saves the four values.
  ~VideoCaptureDevice() override;

  int BuildGraph(std::string_view device_name) override;
  void Teardown();

  // The newest frame as I420 of the send size into both buffers (either may be null) and the
  // source rate (frames per 100 s). 0, or -1 when the mapping mutex stayed busy for 100 ms or
  // there is no mapping. The buffers are written only when the converter made a picture.
  int ReadFrame(uint8_t* encoder, uint8_t* preview, int32_t* source_rate);

  // Lists the named camera's formats at the capture sizes: 0, or -1 when it cannot be found.
  int EnumFormats(std::string_view device_name);
  // The index of the best listed format for this size (the converter is set to cut its
  // centre), or -1 (sizes not multiples of 16, nothing large enough).
  int SelectFormat(int32_t width, int32_t height);

  // Signalled (auto-reset) when a frame reached the mapping.
  kx::Event& frame_event() { return frame_event_; }

  // The mapping's header, for diagnostics: whether there is a mapping, its flags byte, the
  // source rate and the frames written since the last read.
  struct MappingHeader {
    bool present = false;
    uint8_t flags = 0;
    uint32_t rate = 0;
    uint32_t frames = 0;
  };
  MappingHeader PeekMapping();
  // The mutex that orders the grabber and ReadFrame.
  std::timed_mutex& mapping_mutex() { return mapping_mutex_; }

  int stage() const;
  int32_t channel() const;
  uint32_t video_mode() const;
  int32_t frame_rate() const;
  const VideoFormatList& formats() const { return formats_; }

  int OnCommand(int op, const char* command, kx::Variant* value) override;
  // Kind 0, so that the sender's "CaptureFPS" broadcasts reach it.
  bool IsKind(int kind) const override;

 protected:
  uint32_t Run(void* param) override;

 private:
  // The BuildGraph steps after the format is chosen; the stages advance as they succeed.
  int ConnectDevice(std::string_view device_name, int format_index);
  int CreateMapping(const kx::CaptureFormat& settled);
  // Streaming and the capture thread, for a start and for "CameraControl".
  bool StartCapture();
  void StopCapture();
  bool ReadInvertUv() const;

  int CommandCaptureFps(int op, kx::Variant* value);
  int CommandCameraFps(int op, kx::Variant* value);
  int CommandCameraPins(int op, kx::Variant* value);
  int CommandCameraMode(int op, kx::Variant* value);
  int CommandCameraControl(int op, kx::Variant* value);

  mutable kx::CriticalSection lock_;
  VideoCaptureDevices* devices_;
  int32_t requested_width_;
  int32_t requested_height_;

  int stage_ = 0;
  bool capturing_ = false;
  std::unique_ptr<FrameGrabber> grabber_;
  std::unique_ptr<kx::CaptureStream> stream_;
  kx::CaptureDescription description_;
  bool invert_uv_ = false;
  VideoFormatList formats_;

  int32_t channel_ = 0;
  uint32_t video_mode_ = 0;
  int32_t frame_rate_;

  kx::Event frame_event_{kx::Event::Mode::kAutoReset, false};
  // Covers mapping_, frame_size_ (once a mapping is installed) and the converter.
  std::timed_mutex mapping_mutex_;
  std::vector<uint8_t> mapping_block_;
  std::span<uint8_t> mapping_;
  uint32_t frame_size_ = 0;
  CaptureConverter converter_;
};

}  // namespace morvelta
