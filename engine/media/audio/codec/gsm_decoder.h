#pragma once

// GsmDecoder: GSM 6.10 (tag 49) into PCM, one 65-byte WAV49 block into 640 PCM bytes. Owned by
// one thread (a player's).

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/codec/gsm_wav49_codec.h"

namespace morvelta {

class GsmDecoder : public AcmConverter {
 public:
  GsmDecoder()
      : AcmConverter(kAudioTagGsm610, /*encode=*/false, GsmWav49Codec::kBlockBytes,
                     GsmWav49Codec::kBlockBytes, GsmWav49Codec::kBlockPcmBytes) {}
};

}  // namespace morvelta
