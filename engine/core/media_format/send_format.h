#pragma once

// The format the own sender offers: the picture size the program asks for and the audio
// codec and block duration the installer configured.

#include <cstdint>

#include "engine/core/media_format/media_format.h"

namespace morvelta {

// Defaults with the given picture size; audio at `audio_rate_hz` with G.723.1 unless
// "AudioCodec" is 0 (then GSM 6.10), its block from the configured duration or the codec's
// usual block. The duration ("AudioBufferDurr") counts as none when missing, unreadable or
// -1; any other value is held to 30..360 ms as an unsigned number. Reads "Current
// configuration" without changing it.
MediaFormat BuildSendFormat(int width, int height, int audio_rate_hz);

}  // namespace morvelta
