#pragma once

// The codec object of a send format's tag: GsmEncoder for 49, G7231Encoder for 66, none for
// any other tag. Recorders and pushed sources take the factory, so that tests can hand them an
// encoder that fails. Any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/media/audio/codec/acm_converter.h"

namespace morvelta {

using EncoderFactory = std::function<std::unique_ptr<AcmConverter>(uint32_t tag)>;

std::unique_ptr<AcmConverter> MakeEncoder(uint32_t tag);

}  // namespace morvelta
