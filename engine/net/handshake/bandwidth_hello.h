#pragma once

// The "BANDWIDTH_TEST" hello and its reply (both in version-1 handshakes). The hello opens one
// control connection of a bandwidth test and says which side sends the packets:
//   hello: [direction] [u32 LE duration ms] [u32 LE packet bytes] [u32 LE interval ms]
//          [L][server endpoint][00]                                   (L + 15 bytes)
//   reply: [result] and anything after it, which is not read
// Direction 1: the client sends (upward); 0: the server sends (downward).
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvelta {

inline constexpr uint8_t kBandwidthServerSends = 0;
inline constexpr uint8_t kBandwidthClientSends = 1;

// Reply results; any other value refuses the test.
inline constexpr uint8_t kBandwidthReplyAccepted = 0;
inline constexpr uint8_t kBandwidthReplyBusy = 1;

// The hello without its counted name.
inline constexpr size_t kBandwidthHelloFixedBytes = 13;

struct BandwidthTestHello {
  uint8_t direction = kBandwidthClientSends;  // 0 or 1
  uint32_t duration_ms = 0;
  uint32_t packet_bytes = 0;
  uint32_t interval_ms = 0;
  std::string server;  // 0..255 characters, no NUL
};

// Refuses a direction other than 0/1 and a server name over 255 characters or holding a NUL
// (`out` left empty). The numbers are written as they are: their ranges are the test's.
bool BuildBandwidthTestHelloBody(const BandwidthTestHello& hello, std::vector<uint8_t>& out);
// The whole sealed handshake, header and body.
bool BuildBandwidthTestHello(const BandwidthTestHello& hello, std::vector<uint8_t>& out);
// Refuses a body that is not exactly the form above (`out` unchanged).
bool ParseBandwidthTestHelloBody(std::span<const uint8_t> body, BandwidthTestHello& out);

// The one-byte reply body.
std::vector<uint8_t> BuildBandwidthTestReplyBody(uint8_t result);
// The reply's result: its first byte. False only for an empty body.
bool ParseBandwidthTestReplyBody(std::span<const uint8_t> body, uint8_t& result);

}  // namespace morvelta
