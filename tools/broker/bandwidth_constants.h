#pragma once

// Limits, defaults and report counters of the broker's "BANDWIDTH_TEST" side. Its numbers are
// the broker's own, written from the protocol rather than taken from the engine, so that the
// two cannot share one mistake.

#include <cstddef>
#include <cstdint>

namespace kxbroker {

// What a hello may ask for. A hello outside these bounds is refused with
// kBandwidthReplyBadRequest; nothing from it sizes a buffer or a wait before it is checked.
inline constexpr uint32_t kDefaultBandwidthMinDurationMs = 4000;
inline constexpr uint32_t kBandwidthMaxDurationMs = 120000;
inline constexpr uint32_t kBandwidthMinPacketBytes = 32;
inline constexpr uint32_t kBandwidthMaxPacketBytes = 32768;
inline constexpr uint32_t kBandwidthMaxIntervalMs = 1000;

// Reply results (the reply body's byte 0): accepted, busy (the client asks again), and what a
// hello outside the bounds above gets. Any value but 0 and 1 refuses the test.
inline constexpr uint8_t kBandwidthReplyAccepted = 0;
inline constexpr uint8_t kBandwidthReplyBusy = 1;
inline constexpr uint8_t kBandwidthReplyBadRequest = 3;

// Bandwidth connections served at once; a hello beyond them is answered busy.
inline constexpr size_t kDefaultMaxBandwidthConnections = 16;

// An upward connection that sends nothing for this long is closed; so is any connection still
// open this long after its hello's duration has passed.
inline constexpr uint32_t kBandwidthIdleMs = 30000;
inline constexpr uint32_t kBandwidthOverrunMs = 30000;
// An upward connection is read in chunks of this size (a frame is at most 32,776 bytes).
inline constexpr size_t kBandwidthReadChunkBytes = 256u << 10;
// How often a reply held for a release looks at the release count.
inline constexpr int kBandwidthHoldPollMs = 5;

// What the report keeps of the connections before it drops the oldest that ended.
inline constexpr size_t kMaxBandwidthRuns = 4096;

// Report counters ("report" prints them with the others).
inline constexpr char kCounterBandwidthHellos[] = "bwt-hellos";  // parsed, whatever the answer
inline constexpr char kCounterBandwidthBadRequests[] = "bwt-bad-requests";  // outside the bounds
inline constexpr char kCounterBandwidthFull[] = "bwt-full";  // answered busy: too many at once
// Upward frames whose track or checksum is wrong (counted, read on).
inline constexpr char kCounterBandwidthBadFrames[] = "bwt-bad-frames";
// An upward frame announcing another length than the packet size: the connection is closed.
inline constexpr char kCounterBandwidthBadLengths[] = "bwt-bad-lengths";

}  // namespace kxbroker
