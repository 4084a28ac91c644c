#pragma once

// IPv4 address helpers of the listeners, the proxy code and the stream channels' direct
// UDP mode. Addresses are in host byte order inside the engine.
//
// Names given to the resolver come from stored entries that brokers and peers fill: they
// are bounded before any lookup. All functions are thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

// Longest name handed to the resolver (a DNS name is at most 253 characters).
inline constexpr size_t kMaxHostNameChars = 255;
// GetLocalHostName reads into 512 bytes and gives up beyond 510 characters.
inline constexpr size_t kMaxLocalHostNameChars = 510;

// Strict dotted quad ("a.b.c.d", each 0..255); nothing else.
std::optional<uint32_t> ParseDottedAddress(std::string_view text);
std::string FormatDottedAddress(uint32_t address);

// The host name; empty when it does not fit kMaxLocalHostNameChars.
std::optional<std::string> GetLocalHostName();

// How a lookup failed, so that Connect can tell a retryable failure from a final one.
enum class ResolveError { kNone, kRetryable, kFailed };

// Dotted text as it is, else the first IPv4 address of a name lookup.
std::optional<uint32_t> ResolveHostAddress(std::string_view name, ResolveError* error = nullptr);

// Up to max_count dotted addresses of a name (the text itself when already dotted).
std::vector<std::string> ResolveAddressList(std::string_view name, size_t max_count);

// Classful broadcast: 0xxx gives a.255.255.255, 10xx a.b.255.255, 110x a.b.c.255; any
// other address (class D and E) has none.
std::optional<uint32_t> ClassfulBroadcast(uint32_t address);
// The same for a host name or dotted text, as dotted text.
std::optional<std::string> GetBroadcastAddress(std::string_view name);

}  // namespace morvelta
