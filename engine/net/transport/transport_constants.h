#pragma once

// The transport's wire sizes, limits and times. Peers and brokers read the envelope bytes, so
// none of the format values may change.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// --- Envelope format ---
// Flags byte: bit 7 always set, bit 6 request, bit 5 returned, bits 0-4 the format version.
inline constexpr uint8_t kEnvelopeMarkBit = 0x80;
inline constexpr uint8_t kEnvelopeRequestBit = 0x40;
inline constexpr uint8_t kEnvelopeReturnedBit = 0x20;
inline constexpr uint8_t kEnvelopeVersionMask = 0x1F;
inline constexpr uint8_t kEnvelopeVersion = 1;

// Flags, header checksum, header length, body checksum, body length, id, time-to-live.
inline constexpr size_t kEnvelopeFixedBytes = 16;
inline constexpr size_t kEnvelopeStringCount = 5;
inline constexpr size_t kMaxEnvelopeStringChars = 255;
// The header with five empty strings; each string adds its characters.
inline constexpr size_t kMinEnvelopeHeaderBytes = kEnvelopeFixedBytes + 2 * kEnvelopeStringCount;
// Five strings of 255 characters: the format cannot give a longer header.
inline constexpr size_t kMaxEnvelopeHeaderBytes =
    kMinEnvelopeHeaderBytes + kEnvelopeStringCount * kMaxEnvelopeStringChars;
// What Attach takes as the header length at the least (the strings are checked after).
inline constexpr size_t kMinAttachHeaderBytes = kEnvelopeFixedBytes;
// The read link refuses a fixed part whose header length is not above this.
inline constexpr size_t kMinReadHeaderBytesExclusive = 21;
// The 24-bit length field holds the body length minus 1.
inline constexpr size_t kMaxEnvelopeBodyBytes = 16 * 1024 * 1024;

inline constexpr uint8_t kEnvelopeHeaderChecksumBase = 84;  // subtracted from byte 0
inline constexpr uint8_t kEnvelopeBodyChecksumStart = 238;
inline constexpr size_t kEnvelopeBodySampleStep = 16;

// Byte offsets of the fixed part.
inline constexpr size_t kEnvelopeFlagsOffset = 0;
inline constexpr size_t kEnvelopeHeaderChecksumOffset = 1;
inline constexpr size_t kEnvelopeHeaderLengthOffset = 2;
inline constexpr size_t kEnvelopeBodyChecksumOffset = 4;
inline constexpr size_t kEnvelopeBodyLengthOffset = 5;
inline constexpr size_t kEnvelopeMessageIdOffset = 8;
inline constexpr size_t kEnvelopeTimeToLiveOffset = 12;
inline constexpr size_t kEnvelopeStringsOffset = 16;

// Envelope kinds (TransportEnvelope::GetKind).
inline constexpr int kEnvelopeKindNone = 0;
inline constexpr int kEnvelopeKindRequest = 1;
inline constexpr int kEnvelopeKindReply = 2;
inline constexpr int kEnvelopeKindReturned = 3;

// The message id of the transport's own control messages (keep-alives, log answers).
inline constexpr uint32_t kControlMessageId = 0xFFFFFFFF;
// Control message types (integer "Type" of the body).
inline constexpr int32_t kControlTypeKeepAlive = 1;
inline constexpr int32_t kControlTypeLogRequest = 2;
inline constexpr int32_t kControlVersion = 1;
// The first version of a link's peer that takes container keep-alives and log requests.
inline constexpr uint8_t kContainerKeepAliveVersion = 3;
// Links to peers of this version and lower get neither keep-alives nor a dead check.
inline constexpr uint8_t kLastSilentPeerVersion = 1;

// --- Engine ---
inline constexpr uint32_t kKeepAliveTimeToLiveMs = 5000;
inline constexpr uint32_t kLogAnswerTimeToLiveMs = 25000;
inline constexpr uint32_t kPeerConnectBudgetMs = 60000;
inline constexpr size_t kPeerQueueLimit = 32;
inline constexpr size_t kMaxPeers = 15;
inline constexpr size_t kMaxServices = 60;
// Envelope bytes that may wait in a service thread's queue. A thread that falls behind gets
// what would pass this back as undeliverable (like an expired envelope), instead of every
// envelope its peers push being held for it.
inline constexpr size_t kMaxServiceQueueBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxWaitEntries = 64;
inline constexpr uint32_t kPassIntervalMs = 1000;
inline constexpr size_t kMaxTransportNameChars = 255;
// Hellos per connect thread while the peer answers "try again".
inline constexpr int kMaxConnectAttempts = 5;
inline constexpr size_t kConnectFailureEntries = 60;
// Broker names whose links' history is kept (see BrokerLinkWatch).
inline constexpr size_t kMaxWatchedBrokers = 128;

}  // namespace morvelta
