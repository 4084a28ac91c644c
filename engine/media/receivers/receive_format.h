#pragma once

// What a receiver takes from a negotiated format before it allocates anything: the peer's
// values reach here from the session, the program and defaults alike, so each part is checked
// again. A part that fails stays off (video: no renderer, no decoder; audio: no player).
//
// Thread safety: pure functions.

#include <cstddef>

#include "engine/core/media_format/media_format.h"

namespace morvelta {

// A non-zero FOURCC and sides of 64..1024 in multiples of 16.
bool IsReceivableVideo(const MediaFormat& format);
// The audio check of the players.
bool IsReceivableAudio(const MediaFormat& format);
// Bytes of one I420 picture of the format's size (0 when the video is not receivable).
size_t I420FrameBytes(const MediaFormat& format);

}  // namespace morvelta
