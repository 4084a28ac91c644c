/*
 * Fills a fixed array from the front and searches it linearly. count_ marks the valid part, so
 * clearing the list only resets the count and old entries are overwritten later.
 */
#include "engine/media/video/capture/video_format_list.h"

#include "engine/media/video/capture/capture_constants.h"

namespace morvelta {

int VideoFormatList::Add(const CaptureMediaType& type, bool invert_uv) {
  if (count_ >= kCapacity) return -1;
  Entry& entry = entries_[static_cast<size_t>(count_)];
  entry.type = type;
  entry.type.time_per_frame_100ns = capture::kListedTimePerFrame100ns;
  // The format is built from the stored copy, so it sees the listed time per frame and not the
  // caller's. The pixel format id depends on invert_uv as well as on the fourcc.
  entry.format = VideoFormat(&entry.type, VideoFormatIdFromFourCc(type.fourcc, invert_uv),
                             type.height, type.width);
  ++count_;
  return 0;
}

int VideoFormatList::Find(VideoFormatId id, int32_t height, int32_t width) const {
  for (int i = 0; i < count_; ++i) {
    const VideoFormat& format = entries_[static_cast<size_t>(i)].format;
    if (format.id() == id && format.height() == height && format.width() == width) return i;
  }
  return -1;
}

bool VideoFormatList::Get(int index, int32_t* width, int32_t* height, VideoFormatId* id) const {
  if (index < 0 || index >= count_) return false;
  const VideoFormat& format = entries_[static_cast<size_t>(index)].format;
  *width = format.width();
  *height = format.height();
  *id = format.id();
  return true;
}

const CaptureMediaType* VideoFormatList::GetMediaType(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return &entries_[static_cast<size_t>(index)].type;
}

}  // namespace morvelta
