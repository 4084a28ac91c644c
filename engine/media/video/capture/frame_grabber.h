#pragma once

// FrameGrabber: the end of every capture path. It limits the rate of the frames a camera
// delivers (a credit in 100-ns units lets on average limit / 100 frames per second through
// and a burst of at most two after a pause) and copies each frame it passes into the free
// half of the device's frame mapping (capture_constants.h), then signals the frame event.
//
// The copy also packs the picture: line padding (the driver's bytes per line) is removed and
// the lines of top-down RGB are reversed, so every picture in the mapping has the tight,
// bottom-up layout of the bitmap header the capture converter is given. The frame size is
// that packed size. A sample larger than that is cut; the copy never leaves its half.
//
// Threads: OnSample runs on the capture thread; SetFormat, SetRate, CreateMapping and
// ReleaseMapping on the owner's (under the device's lock). The grabber's own lock covers
// its fields; the mapping mutex (taken without waiting by OnSample) covers the mapping
// against the reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/format/video_format.h"
#include "platform/sys/event.h"

namespace morvelta {

// A picture as the driver delivers it.
struct GrabberFormat {
  VideoFormatId id = VideoFormatId::kInvalid;
  int32_t width = 0;
  int32_t height = 0;
  // Of the first plane; planar chroma lines have half.
  size_t bytes_per_line = 0;
  // RGB with the top line first (V4L2's order): reversed on copy.
  bool top_down = false;
};

// The packed size of one picture: 0 for formats the grabber cannot pack (compressed ones) or
// a line length shorter than the picture's lines.
size_t PackedFrameBytes(const GrabberFormat& format);

class FrameGrabber {
 public:
  FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // The connection: what the samples hold. False (and no frame size) for a format that
  // cannot be packed.
  bool SetFormat(const GrabberFormat& format);
  uint32_t frame_size() const;

  // Frames per 100 s, clamped to 25..3000.
  void SetRate(int32_t limit);
  int32_t GetRate() const;

  // Starts writing into `block` (the device's, 2 x frame size + 10 bytes at least); the
  // mutex and the event are the device's and outlive the mapping. 0, or -1 without a format
  // or with a block too small.
  int CreateMapping(std::span<uint8_t> block, std::timed_mutex& mapping_mutex,
                    kx::Event& frame_event, uint32_t* frame_size);
  // Stops writing; the block is the device's to free afterwards.
  void ReleaseMapping();

  // One frame of `bytes` bytes captured at `time_100ns` (monotonic, 100-ns units).
  void OnSample(const uint8_t* data, size_t bytes, int64_t time_100ns);

 private:
  // Packs `bytes` of a sample into `half` (frame_size_ bytes).
  void CopyPacked(const uint8_t* data, size_t bytes, uint8_t* half) const;

  mutable std::mutex lock_;
  GrabberFormat format_;
  uint32_t frame_size_ = 0;
  std::span<uint8_t> mapping_;
  std::timed_mutex* mapping_mutex_ = nullptr;
  kx::Event* frame_event_ = nullptr;
  int32_t rate_limit_;
  std::array<uint32_t, capture::kRateRingEntries> rates_{};
  size_t rate_position_ = 0;
  int64_t last_time_ = 0;
  int64_t credit_ = 0;
};

}  // namespace morvelta
