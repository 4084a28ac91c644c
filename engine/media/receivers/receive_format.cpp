/*
 * Decides whether a negotiated format's video and audio can be received, and gives a picture size
 * only after the same video check.
 */
#include "engine/media/receivers/receive_format.h"

#include "engine/media/receivers/receivers_constants.h"

namespace morvelta {
namespace {

bool IsReceivableSide(uint32_t side) {
  return side >= kMinReceivePictureSide && side <= kMaxReceivePictureSide &&
         side % kReceivePictureBlock == 0;
}

}  // namespace

bool IsReceivableVideo(const MediaFormat& format) {
  return format.video_fourcc != 0 && IsReceivableSide(format.video_width) &&
         IsReceivableSide(format.video_height);
}

bool IsReceivableAudio(const MediaFormat& format) { return IsBoundedAudio(format); }

size_t I420FrameBytes(const MediaFormat& format) {
  if (!IsReceivableVideo(format)) return 0;
  // Half a byte of chroma per luma byte: 64 x 64 gives 4096 + 2048 = 6144.
  return static_cast<size_t>(format.video_width) * format.video_height * 3 / 2;
}

}  // namespace morvelta
