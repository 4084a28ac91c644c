#pragma once

// PushedVideoSource: a video source whose frames the application pushes (the program's AVI
// player): "SetFormat" describes them (a 40-byte bitmap header and the rate), "PushData"
// hands one, which the capture converter turns into I420 of the send size (its centre) in the
// push buffer before the frame event wakes the send thread.
//
// Threads: commands from the application's thread, "PushData" also from the program's file
// player thread, "CaptureFPS" also from the send thread's broadcasts; GetFrame and
// ReleaseFrame from the send thread. The converter's lock covers the converter ("SetFormat",
// "PushData"); the push lock covers the push buffer ("PushData" writes it, GetFrame reads it),
// so a frame is never read half written.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/media/video/source/capture_converter.h"
#include "engine/media/video/source/video_capture_source.h"

namespace morvelta {

class PushedVideoSource final : public VideoCaptureSource {
 public:
  PushedVideoSource(const char* name, EngineNode* sender, const kx::Clock& clock,
                    ProcessSettings& settings);
  ~PushedVideoSource() override;

  // The event, the renderer, three buffers and the converter's output (I420 of the send
  // size, centred); `devices` is not used.
  int Open(VideoWindowRecord* record, const MediaFormat& send_format,
           VideoCaptureDevices* devices) override;
  void Close() override;
  kx::Event* GetWaitHandle() override;
  // The last pushed frame, with the rate "SetFormat" gave.
  const uint8_t* GetFrame(int32_t* source_rate) override;

  // "ResetWindow" op 2 as the capture source. "SetFormat" op 2: exactly [address of a 40-byte
  // bitmap header, rate in frames per 100 s] (other element counts answer 1); 3 for a null
  // address or a header the converter refuses. "PushData" op 2: [length in bytes, address]:
  // 3 for a bare address, a null address, a length shorter than the format's frame, or a
  // source not open; a frame that converts is kept and the value becomes the capture rate
  // (VT_INT); before "SetFormat", or when it does not convert (smaller than the send size),
  // nothing happens. "CaptureFPS" op 0 or 2: the capture rate. Anything else 1.
  int OnCommand(int op, const char* command, kx::Variant* value) override;
  // Kind 0, so that the sender's "CaptureFPS" broadcasts reach it.
  bool IsKind(int kind) const override;

  int32_t capture_rate() const { return capture_rate_.load(std::memory_order_relaxed); }

 private:
  int CommandSetFormat(kx::Variant* value);
  int CommandPushData(kx::Variant* value);
  uint8_t* push_buffer() { return frames_.data() + 2 * frame_bytes_; }

  kx::Event frame_event_{kx::Event::Mode::kAutoReset, false};
  std::mutex converter_mutex_;
  CaptureConverter converter_;
  std::mutex push_mutex_;
  std::atomic<int32_t> source_rate_{0};
  std::atomic<int32_t> capture_rate_{0};
};

}  // namespace morvelta
