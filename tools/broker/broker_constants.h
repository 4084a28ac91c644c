#pragma once

// Limits and defaults of the test broker. The wire values it shares with the engine (names,
// versions, keep-alive forms) come from the engine's own headers; these are the broker's own.

#include <cstddef>
#include <cstdint>

#include "engine/net/stream/stream_constants.h"

namespace kxbroker {

// The built-in default server's name: what a client talks to when a test gives no other.
inline constexpr char kDefaultBrokerName[] = "DEMO:1";

// A connection that has not finished its CONNECT header and handshake by then is closed.
inline constexpr uint32_t kHandshakeTimeoutMs = 10000;
// A write to a client (hello reply, envelope) that cannot finish by then closes the link.
inline constexpr uint32_t kWriteTimeoutMs = 10000;
// The CONNECT request header, blank line included.
inline constexpr size_t kMaxConnectHeaderBytes = 8192;

// What a client's outbox holds before the oldest envelope goes back to its sender.
inline constexpr size_t kMaxOutboxEnvelopes = 256;
inline constexpr size_t kMaxOutboxBytes = 64u << 20;
// How often queued envelopes are aged and expired ones returned.
inline constexpr uint32_t kAgeingTickMs = 50;
// A client whose links all closed and stayed away this long has left: its calls end and it
// leaves its group rooms. The default is the keep-alive time of the default hello answer
// (2500 ms times 4), after which the client itself would take a silent link for dead.
inline constexpr uint32_t kDefaultPartyTimeoutMs = 10000;
inline constexpr uint32_t kMaxPartyTimeoutMs = 600000;
// Clients remembered without a link at once (their departures wait for the time-out).
inline constexpr size_t kMaxDepartedClients = 4096;

// Replies the broker sends keep the session's time-to-live; its log requests live as long as
// the answers do.
inline constexpr uint32_t kReplyTimeToLiveMs = 20000;
inline constexpr uint32_t kLogRequestTimeToLiveMs = 25000;

// Control connections: one command per line.
inline constexpr size_t kMaxControlLineBytes = 8u << 20;
inline constexpr size_t kMaxControlConnections = 16;
// What the report keeps of each list before it drops the oldest.
inline constexpr size_t kMaxReportEntries = 4096;

// Connections served at once; more are closed at once.
inline constexpr size_t kMaxConnections = 512;

// The stream relay. Stream connections served at once (within kMaxConnections, so that media
// cannot crowd out the transport links): more are closed without a reply.
inline constexpr size_t kDefaultMaxStreamConnections = 128;
// What may wait for one receive connection; a frame beyond it disconnects that receiver (it
// dials again and starts on a frame boundary) rather than hold its senders or its peers back.
inline constexpr size_t kDefaultStreamQueueBytes = 4u << 20;
inline constexpr size_t kMaxStreamQueueBytes = 256u << 20;
// One frame of the largest size must fit.
inline constexpr size_t kMinStreamQueueBytes =
    morvelta::kStreamFrameHeaderBytes + morvelta::kMaxStreamPayloadBytes;
// Once a frame's header has come, the rest of the frame must follow within this.
inline constexpr uint32_t kStreamFrameTimeoutMs = 10000;
// A connection that gets no reply is held open (silent) at most this long: longer than any
// client's channel time-out, so the client gives up first.
inline constexpr uint32_t kSilentHoldMs = 65000;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kxbroker
