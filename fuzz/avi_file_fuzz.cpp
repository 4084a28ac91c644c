// The AVI reader over any bytes, read from memory through its own I/O: a file it opens has
// formats within the bounds, and its samples come out bounded and end, also after a rewind.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "client/components/media/tavi_file.h"

namespace {

// More reads than any input here holds samples: a reader that does not end is a fault.
constexpr int kMaxReads = 100000;

void ReadAll(brisvane::TAVIFile& file) {
  std::vector<uint8_t> sample;
  const size_t max_video =
      static_cast<size_t>(file.Width()) * static_cast<size_t>(file.Height()) * 4;
  int reads = 0;
  for (; reads < kMaxReads && file.ReadVideo(&sample); ++reads) {
    if (sample.size() > max_video) __builtin_trap();
  }
  uint32_t frames = 0;
  for (; reads < kMaxReads && file.ReadAudio(&sample, &frames); ++reads) {
    if (frames == 0 || frames > brisvane::kAviAudioBlockFrames) __builtin_trap();
  }
  if (reads == kMaxReads) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brisvane::TAVIFile file;
  if (!file.OpenMemory(std::span<const uint8_t>(data, size))) return 0;
  const auto& header = file.VideoFormat();
  if (header[0] != 40 || file.Width() < 1 || file.Width() > brisvane::kMaxAviSide ||
      file.Height() < 1 || file.Height() > brisvane::kMaxAviSide) {
    __builtin_trap();
  }
  const uint16_t align = file.AudioFormat().block_align;
  if (align < 1 || align > brisvane::kMaxAviBlockAlign) __builtin_trap();
  ReadAll(file);
  if (file.Rewind()) ReadAll(file);
  return 0;
}
