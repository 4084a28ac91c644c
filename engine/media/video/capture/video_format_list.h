#pragma once

// VideoFormatList: the formats a camera offers at the capture sizes, up to 128 of them, each
// with the camera's own description of it (the media type: pixel format, size, image size)
// and the engine's format id.
//
// Threads: owned and used under its capture device's lock.

#include <array>
#include <cstdint>

#include "engine/media/video/format/video_format.h"

namespace morvelta {

// What the camera is asked for when the format is chosen.
struct CaptureMediaType {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bit_count = 0;
  uint32_t image_size = 0;
  int64_t time_per_frame_100ns = 0;
};

class VideoFormatList {
 public:
  static constexpr int kCapacity = 128;

  // Stores the type with the listed time per frame and the id of its pixel format
  // (VideoFormatIdFromFourCc; unknown formats keep id -1 and are never chosen). 0, or -1
  // when the list is full.
  int Add(const CaptureMediaType& type, bool invert_uv);
  // The index of the first entry of that id and size, or -1.
  int Find(VideoFormatId id, int32_t height, int32_t width) const;
  // False for an index outside the list.
  bool Get(int index, int32_t* width, int32_t* height, VideoFormatId* id) const;
  // Null for an index outside the list.
  const CaptureMediaType* GetMediaType(int index) const;
  void Clear() { count_ = 0; }
  int count() const { return count_; }

 private:
  struct Entry {
    CaptureMediaType type;
    VideoFormat format;
  };
  int count_ = 0;
  std::array<Entry, kCapacity> entries_{};
};

}  // namespace morvelta
