#pragma once

// The handshake header's sizes and the names and versions in use. Peers and brokers read these
// bytes, so none of them may change.

#include <cstddef>
#include <cstdint>

namespace morvelta {

inline constexpr size_t kHandshakeHeaderBytes = 20;
inline constexpr size_t kHandshakeNameBytes = 16;
// One name byte is always left for the terminating NUL.
inline constexpr size_t kMaxHandshakeNameChars = 15;
inline constexpr size_t kMinHandshakeBodyBytes = 1;
inline constexpr size_t kMaxHandshakeBodyBytes = 8192;
inline constexpr uint8_t kMaxHandshakeVersion = 31;

inline constexpr char kTransportHandshakeName[] = "_KX_TRANSPORT_";
inline constexpr uint8_t kTransportHandshakeVersion = 4;
inline constexpr char kStreamsHandshakeName[] = "_KX_STREAMS_";
inline constexpr uint8_t kStreamsHandshakeVersion = 1;
inline constexpr char kPingHandshakeName[] = "_KX_PING_";
inline constexpr uint8_t kPingHandshakeVersion = 1;
inline constexpr char kBandwidthTestHandshakeName[] = "BANDWIDTH_TEST";
inline constexpr uint8_t kBandwidthTestHandshakeVersion = 1;

}  // namespace morvelta
