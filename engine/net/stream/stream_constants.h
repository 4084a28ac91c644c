#pragma once

// Values of the media stream connections: the frame layout that peers and brokers read (marked
// wire), and the limits of the stream channels.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Wire: the 8-byte header in front of every payload, and the payload bound; 0 is a keep-alive.
inline constexpr size_t kStreamFrameHeaderBytes = 8;
inline constexpr size_t kMaxStreamPayloadBytes = 65500;
// Wire: the checksum of an empty payload, and the sampling stride of the checksum (only every
// 234th payload byte is summed, so the check stays cheap on large frames).
inline constexpr uint8_t kStreamFrameChecksumSeed = 172;
inline constexpr size_t kStreamFrameChecksumStride = 234;

// Wire: the track that carries keep-alives and control packets.
inline constexpr uint8_t kStreamControlTrack = 255;

// The largest UDP payload over IPv4; a direct UDP frame travels as one datagram.
inline constexpr size_t kMaxDatagramPayloadBytes = 65507;

// Channel kinds.
inline constexpr int kSendChannelKind = 1;
inline constexpr int kReceiveChannelKind = 2;

// Channel states.
inline constexpr int kStreamStateIdle = 0;
inline constexpr int kStreamStateAccepting = 1;
inline constexpr int kStreamStateConnecting = 2;
inline constexpr int kStreamStateDirectUdp = 6;

// Channels that may exist at once in the process.
inline constexpr size_t kMaxStreamChannels = 2048;

// A channel's time-out: the range a start accepts and the value until the first start.
inline constexpr uint32_t kMinStreamTimeoutMs = 2000;
inline constexpr uint32_t kMaxStreamTimeoutMs = 60000;
inline constexpr uint32_t kDefaultStreamTimeoutMs = 20000;
// Names a channel is started with.
inline constexpr size_t kMaxStreamNameChars = 255;

// Write (or read) time-outs adding up to this replace the connection.
inline constexpr uint32_t kStreamReplaceAfterMs = 10000;
// An accepted connection whose hello matches no channel waits at most this long (the
// session's channel time-out) for one to be started, looking again at this interval.
inline constexpr uint32_t kUnmatchedWaitMs = 20000;
inline constexpr uint32_t kUnmatchedRecheckMs = 250;
// At most this many unmatched connections wait at once (each holds a connection handler
// thread of the net core); a newer one closes the oldest.
inline constexpr size_t kMaxUnmatchedWaiting = 16;

}  // namespace morvelta
