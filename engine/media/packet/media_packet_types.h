#pragma once

// The values a conference's media stream fixes: packet types (the stream frame's track byte),
// payload bounds, and the sizes fragmentation and frame assembly work with. Peers depend on
// every value marked as wire.

#include <cstddef>
#include <cstdint>

// The stream frame's payload bound (kMaxStreamPayloadBytes) belongs to the stream connection.
#include "engine/net/stream/stream_constants.h"

namespace morvelta {

// Wire: the track byte of a stream frame is the media packet type.
inline constexpr uint8_t kPacketAudio = 1;
inline constexpr uint8_t kPacketVideo = 2;
inline constexpr uint8_t kPacketControl = 255;

// Audio blocks travel whole, never fragmented.
inline constexpr size_t kMaxAudioPacketBytes = 4096;

// Wire: control packets are told apart by their length alone.
inline constexpr size_t kControlKeyRequestBytes = 1;
inline constexpr size_t kControlReportMinBytes = 2;

// Fragment size of every connected stream.
inline constexpr size_t kFragmentBytes = 1200;
// SplitFrame leaves this many send slots free when it can.
inline constexpr size_t kReservedSendSlots = 5;
// The trailer's one-byte fields describe at most this many pieces per frame.
inline constexpr size_t kMaxPiecesPerFrame = 256;

// The largest picture the decoder accepts, and its input area: width × height × 6 bytes.
inline constexpr size_t kMaxDecodeWidth = 1024;
inline constexpr size_t kMaxDecodeHeight = 1024;
inline constexpr size_t kMaxDecoderInputBytes = kMaxDecodeWidth * kMaxDecodeHeight * 6;
// The assembly buffer holds the 4-byte interval in front of the compressed frame; a peer can
// describe far larger frames (256 pieces of 65,500 bytes), which are refused rather than held.
inline constexpr size_t kMaxAssemblyBytes = kMaxDecoderInputBytes + 4;

// Wire: the largest interval the encoder reports between two frames.
inline constexpr uint32_t kMaxFrameIntervalMs = 1000;

}  // namespace morvelta
