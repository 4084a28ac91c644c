#pragma once

// G7231Encoder: PCM into G.723.1 (tag 66) at 6.3 kbit/s, 480 PCM bytes (240 samples, 30 ms)
// into one 24-byte frame, on libavcodec's g723_1 encoder. Samples are coded as 8000 Hz mono
// whatever rate the caller opened with. The encoder's input high-pass filter stays on: the
// library has no switch, and the bitstream is conforming either way.
// Owned by one thread (the sender's encoder thread).

#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/codec/av_handles.h"

namespace morvelta {

class G7231Encoder : public AcmConverter {
 public:
  G7231Encoder();
  ~G7231Encoder() override;

  // The codec works at 8000 Hz mono; `pcm` is not consulted. 0, or -1 when libavcodec has no
  // usable encoder.
  int Open(const PcmFormat& pcm) override;
  void Close() override;

 protected:
  int ConvertStep(size_t max_frames) override;

 private:
  AvCodecHandles av_;
};

}  // namespace morvelta
