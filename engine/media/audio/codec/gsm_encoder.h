#pragma once

// GsmEncoder: PCM into GSM 6.10 (tag 49), 640 PCM bytes (320 samples) into one 65-byte WAV49
// block. Owned by one thread (the sender's encoder thread).

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/codec/gsm_wav49_codec.h"

namespace morvelta {

class GsmEncoder : public AcmConverter {
 public:
  GsmEncoder()
      : AcmConverter(kAudioTagGsm610, /*encode=*/true, GsmWav49Codec::kBlockPcmBytes,
                     GsmWav49Codec::kBlockPcmBytes, GsmWav49Codec::kBlockBytes) {}
};

}  // namespace morvelta
