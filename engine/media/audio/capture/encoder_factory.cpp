/*
 * Makes the encoder for a send format's audio tag; the caller owns it, must open it, and has to
 * treat null as an unsupported format.
 */
#include "engine/media/audio/capture/encoder_factory.h"

#include "engine/core/media_format/media_format.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"

namespace morvelta {

std::unique_ptr<AcmConverter> MakeEncoder(uint32_t tag) {
  switch (tag) {
    case kAudioTagGsm610:
      return std::make_unique<GsmEncoder>();
    case kAudioTagG7231:
      return std::make_unique<G7231Encoder>();
    default:
      return nullptr;
  }
}

}  // namespace morvelta
