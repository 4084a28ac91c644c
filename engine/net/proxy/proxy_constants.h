#pragma once

// Limits and answers of the proxy handshakes (SOCKS 4, SOCKS 5, HTTP CONNECT).

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Answers of ConnectSocks5 and ConnectHttpProxy. Needs-credentials is a request to ask the
// user, never a final failure.
inline constexpr int kProxyFailed = 0;
inline constexpr int kProxyConnected = 1;
inline constexpr int kProxyNeedsCredentials = 2;

// Both the HTTP request and the proxy's response header are built and read in this much.
inline constexpr size_t kHttpHeaderBufferBytes = 8192;
// The shortest response whose status code can be read ("HTTP/1.0 200").
inline constexpr size_t kMinHttpStatusBytes = 12;
inline constexpr size_t kHttpStatusOffset = 8;

inline constexpr size_t kMaxHttpProxyHostChars = 122;
inline constexpr size_t kMaxSocks5HostChars = 255;
// SOCKS 4 resolves locally; the name is bounded like any name given to the resolver.
inline constexpr size_t kMaxSocks4HostChars = 255;
// One length byte each in SOCKS 5; the same bound for HTTP Basic credentials.
inline constexpr size_t kMaxProxyCredentialChars = 255;

inline constexpr uint8_t kSocks4Version = 4;
inline constexpr uint8_t kSocks4Granted = 90;
inline constexpr size_t kSocks4RequestBytes = 9;
inline constexpr size_t kSocks4ReplyBytes = 8;

inline constexpr uint8_t kSocks5Version = 5;
inline constexpr uint8_t kSocksConnectCommand = 1;
inline constexpr uint8_t kSocks5MethodNone = 0;
inline constexpr uint8_t kSocks5MethodUserPassword = 2;
inline constexpr uint8_t kSocks5AuthVersion = 1;
inline constexpr uint8_t kSocks5AuthRejected = 1;
inline constexpr uint8_t kSocks5AddressIpv4 = 1;
inline constexpr uint8_t kSocks5AddressDomain = 3;
inline constexpr uint8_t kSocks5AddressIpv6 = 4;

}  // namespace morvelta
