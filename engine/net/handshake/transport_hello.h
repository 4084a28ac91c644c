#pragma once

// The "_KX_TRANSPORT_" hello and its reply (both in version-4 handshakes). The side that opens a
// link says which role the link has for itself; the accepting side takes the other one.
//   hello: [direction] [L1][own endpoint][00] [L2][credential][00] [L3][target endpoint][00] [00]
//   reply: [replier's role] [result] [u16 LE keep-alive interval ms] [u8 keep-alive count]
//          optionally followed by [L>=1][chars][00][one byte]
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvelta {

// Link roles, as the sender of a hello sees them.
inline constexpr uint8_t kLinkSenderWrites = 0;
inline constexpr uint8_t kLinkSenderReads = 1;

inline constexpr uint8_t kTransportReplyAccepted = 0;
inline constexpr uint8_t kTransportReplyTryAgain = 4;
// What this engine offers in its replies; a link is dead after interval x count without traffic.
inline constexpr uint16_t kKeepAliveIntervalMs = 2500;
inline constexpr uint8_t kKeepAliveCount = 4;

inline constexpr size_t kTransportReplyBodyBytes = 5;
// Replies of header version 3 and lower carry a success flag where the result is now.
inline constexpr uint8_t kLastFlagReplyVersion = 3;

struct TransportHello {
  uint8_t direction = kLinkSenderWrites;  // 0 or 1
  std::string own_endpoint;               // 1..255 characters
  std::string credential;                 // 0..255
  std::string target_endpoint;            // 0..255 (the peer's name)
};

struct TransportHelloReply {
  uint8_t role = 0;  // the replier's role: 1 - hello.direction
  uint8_t result = kTransportReplyAccepted;
  uint16_t keep_alive_interval_ms = 0;
  uint8_t keep_alive_count = 0;
  std::string note;  // the optional text; empty when absent
};

// Refuses a direction other than 0/1, an empty own name, any text over 255 characters or holding
// a NUL (`out` left empty).
bool BuildTransportHelloBody(const TransportHello& hello, std::vector<uint8_t>& out);
// Refuses a body that is not exactly the form above (with the limits of the builder).
bool ParseTransportHelloBody(std::span<const uint8_t> body, TransportHello& out);

// The 5-byte form, or the long form when `note` is not empty (refused over 255 characters or
// holding a NUL).
bool BuildTransportHelloReplyBody(const TransportHelloReply& reply, std::vector<uint8_t>& out);
// Takes a body of at least 5 bytes and not 6; a longer body must carry a non-zero text length
// whose NUL position lies inside it. For `header_version` 3 and lower byte 1 is a success flag:
// non-zero reads as result 0 (accepted), zero as result 1 (refused).
bool ParseTransportHelloReplyBody(std::span<const uint8_t> body, uint8_t header_version,
                                  TransportHelloReply& out);

}  // namespace morvelta
