/*
 * Converts between dotted text and host-order numbers and resolves names through getaddrinfo. Both
 * resolving functions try the text as a dotted address first, so such text never reaches the
 * resolver. Other names go through LookUp, which checks them, filters the results and sorts
 * failures into retryable and final. The broadcast functions derive their answer from the address
 * class alone, not from the mask of a real interface. Nothing is kept between calls.
 */
#include "engine/net/socket/ipv4_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace morvelta {
namespace {

// Frees the whole chain that getaddrinfo returned; unique_ptr skips the call for a null pointer.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

bool IsAcceptableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostNameChars) return false;
  for (const char c : name) {
    // Also refuses an embedded NUL, which would cut short the C string given to getaddrinfo. The
    // cast matters where char is signed: bytes from 0x80 up would be negative and count as control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// An unknown name counts as retryable, like a temporary resolver failure; other codes are final.
ResolveError ClassifyLookupError(int code) {
  return code == EAI_NONAME || code == EAI_AGAIN ? ResolveError::kRetryable : ResolveError::kFailed;
}

// IPv4 addresses of a name, in the resolver's order, duplicates removed.
std::vector<uint32_t> LookUp(std::string_view name, size_t max_count, ResolveError* error) {
  std::vector<uint32_t> out;
  *error = ResolveError::kFailed;
  if (!IsAcceptableName(name)) return out;
  const std::string text(name);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With no socket type set, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int code = ::getaddrinfo(text.c_str(), nullptr, &hints, &raw);
  AddrInfoList list(raw);
  if (code != 0) {
    *error = ClassifyLookupError(code);
    return out;
  }
  // The limit counts kept addresses, so duplicates and skipped entries do not use it up.
  for (const addrinfo* it = list.get(); it != nullptr && out.size() < max_count; it = it->ai_next) {
    if (it->ai_family != AF_INET || it->ai_addr == nullptr ||
        it->ai_addrlen < sizeof(sockaddr_in)) {
      continue;
    }
    sockaddr_in in{};
    std::memcpy(&in, it->ai_addr, sizeof in);
    const uint32_t address = ntohl(in.sin_addr.s_addr);
    bool seen = false;
    for (const uint32_t a : out) seen = seen || a == address;
    if (!seen) out.push_back(address);
  }
  *error = out.empty() ? ResolveError::kRetryable : ResolveError::kNone;
  return out;
}

}  // namespace

std::optional<uint32_t> ParseDottedAddress(std::string_view text) {
  // inet_pton takes exactly four decimal parts, each 0..255, without leading blanks.
  if (text.empty() || text.size() > 15) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr addr{};
  if (::inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::string FormatDottedAddress(uint32_t address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  in_addr addr{};
  addr.s_addr = htonl(address);
  ::inet_ntop(AF_INET, &addr, text.data(), text.size());
  return text.data();
}

std::optional<std::string> GetLocalHostName() {
  // One spare byte holds the terminator, the other lets a 511-character name show up as too long
  // instead of passing as 510.
  std::array<char, kMaxLocalHostNameChars + 2> name{};
  if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
  // A truncated name may come back without a terminator.
  name.back() = '\0';
  const size_t length = std::strlen(name.data());
  if (length > kMaxLocalHostNameChars) return std::nullopt;
  return std::string(name.data(), length);
}

std::optional<uint32_t> ResolveHostAddress(std::string_view name, ResolveError* error) {
  ResolveError local = ResolveError::kNone;
  // The reference has a target even when the caller passes null, so the code below needs no null
  // test.
  ResolveError& result = error != nullptr ? *error : local;
  result = ResolveError::kNone;
  if (const auto dotted = ParseDottedAddress(name)) return dotted;
  const std::vector<uint32_t> found = LookUp(name, 1, &result);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::string> ResolveAddressList(std::string_view name, size_t max_count) {
  std::vector<std::string> out;
  if (max_count == 0) return out;
  if (ParseDottedAddress(name)) {
    out.emplace_back(name);
    return out;
  }
  ResolveError error = ResolveError::kNone;
  for (const uint32_t address : LookUp(name, max_count, &error)) {
    out.push_back(FormatDottedAddress(address));
  }
  return out;
}

std::optional<uint32_t> ClassfulBroadcast(uint32_t address) {
  if ((address & 0x80000000u) == 0) return address | 0x00FFFFFFu;            // class A
  if ((address & 0xC0000000u) == 0x80000000u) return address | 0x0000FFFFu;  // class B
  if ((address & 0xE0000000u) == 0xC0000000u) return address | 0x000000FFu;  // class C
  return std::nullopt;
}

std::optional<std::string> GetBroadcastAddress(std::string_view name) {
  const auto address = ResolveHostAddress(name);
  if (!address) return std::nullopt;
  const auto broadcast = ClassfulBroadcast(*address);
  if (!broadcast) return std::nullopt;
  return FormatDottedAddress(*broadcast);
}

}  // namespace morvelta
