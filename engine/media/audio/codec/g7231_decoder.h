#pragma once

// G7231Decoder: G.723.1 (tag 66) into PCM on libavcodec's g723_1 decoder with its postfilter
// off. Frames of 24, 20, 4 and 1 byte (by the first byte) each give 480 PCM bytes; one frame
// goes into the codec per packet, and only whole frames are decoded.
// Owned by one thread (a player's).

#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/codec/av_handles.h"

namespace morvelta {

class G7231Decoder : public AcmConverter {
 public:
  G7231Decoder();
  ~G7231Decoder() override;

  // The codec works at 8000 Hz mono; `pcm` is not consulted. 0, or -1 when libavcodec has no
  // usable decoder.
  int Open(const PcmFormat& pcm) override;
  void Close() override;

 protected:
  int ConvertStep(size_t max_frames) override;

 private:
  // Refills the reused packet with one frame; false when no buffer can be had.
  bool LoadPacket(const uint8_t* frame, size_t size);

  AvCodecHandles av_;
};

}  // namespace morvelta
