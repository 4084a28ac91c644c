/*
 * Gathers the host's own IPv4 addresses from the environment override or the interfaces and
 * answers searches over them. LocalAddressEntries is the common source and caches nothing, so a
 * later call sees changed interfaces. Order matters because the searches return the first match;
 * AddOnce keeps it while dropping repeats. Two kinds of broadcast address are in play: an entry
 * carries the one of its interface or prefix, while the network search compares classful ones.
 */
#include "engine/net/socket/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/net/socket/ipv4_address.h"

namespace morvelta {
namespace {

constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

// Prefixes this long leave no room for a broadcast address.
constexpr int kMinPrefixWithoutBroadcast = 31;
constexpr int kMaxPrefix = 32;

// Compares the address alone, so the first entry wins together with its broadcast address, or its
// lack of one.
void AddOnce(std::vector<LocalAddress>& list, const LocalAddress& entry) {
  for (const LocalAddress& a : list) {
    if (a.address == entry.address) return;
  }
  list.push_back(entry);
}

std::optional<uint32_t> SockaddrAddress(const sockaddr* address) {
  // getifaddrs reports an interface without an address with a null pointer, and lists other
  // address families too.
  if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof in);
  return ntohl(in.sin_addr.s_addr);
}

std::vector<LocalAddress> InterfaceAddresses() {
  ifaddrs* raw = nullptr;
  // A failure looks like a host without interfaces; LocalAddressEntries then falls back to
  // 127.0.0.1.
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  std::vector<LocalAddress> outside;
  std::vector<LocalAddress> loopback;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    const auto address = SockaddrAddress(it->ifa_addr);
    if (!address || *address == 0) continue;
    LocalAddress entry{*address, std::nullopt};
    // The field shares its storage with the peer address of point-to-point links, so the flag must
    // be tested before it is read as a broadcast address.
    if ((it->ifa_flags & IFF_BROADCAST) != 0) entry.broadcast = SockaddrAddress(it->ifa_broadaddr);
    // The address is tested as well as the flag, so a 127.x.x.x address on another interface still
    // sorts behind the outside ones.
    AddOnce((it->ifa_flags & IFF_LOOPBACK) != 0 || IsLoopback(*address) ? loopback : outside,
            entry);
  }
  for (const LocalAddress& entry : loopback) AddOnce(outside, entry);
  return outside;
}

std::string_view Trimmed(std::string_view item) {
  while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
  return item;
}

// "a.b.c.d" or "a.b.c.d/prefix".
std::optional<LocalAddress> ParseEntry(std::string_view item) {
  const size_t slash = item.find('/');
  // Without a slash, npos makes substr take the whole item.
  const auto address = ParseDottedAddress(item.substr(0, slash));
  if (!address) return std::nullopt;
  LocalAddress entry{*address, std::nullopt};
  if (slash == std::string_view::npos) return entry;
  const std::string_view digits = item.substr(slash + 1);
  // Two digits keep the sum below at 99 or less. A malformed prefix drops the whole entry; the
  // address is not kept without it.
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int prefix = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > kMaxPrefix) return std::nullopt;
  if (prefix < kMinPrefixWithoutBroadcast) {
    const uint32_t host_bits = prefix == 0 ? 0xFFFFFFFFu : (1u << (kMaxPrefix - prefix)) - 1;
    entry.broadcast = *address | host_bits;
  }
  return entry;
}

std::vector<uint32_t> AddressesOf(const std::vector<LocalAddress>& entries) {
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const LocalAddress& entry : entries) out.push_back(entry.address);
  return out;
}

}  // namespace

std::vector<LocalAddress> ParseLocalAddressEntries(std::string_view text) {
  std::vector<LocalAddress> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    if (const auto entry = ParseEntry(Trimmed(text.substr(0, comma)))) AddOnce(out, *entry);
    // The last item has no comma behind it; after a trailing comma the text is empty and the loop
    // ends by itself.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<uint32_t> ParseLocalAddressList(std::string_view text) {
  return AddressesOf(ParseLocalAddressEntries(text));
}

std::vector<LocalAddress> LocalAddressEntries() {
  if (const char* text = std::getenv(kLocalAddressesVariable); text != nullptr) {
    std::vector<LocalAddress> listed = ParseLocalAddressEntries(text);
    if (!listed.empty()) return listed;
  }
  std::vector<LocalAddress> found = InterfaceAddresses();
  if (found.empty()) found.push_back(LocalAddress{kLoopbackAddress, std::nullopt});
  return found;
}

std::vector<uint32_t> LocalAddresses() { return AddressesOf(LocalAddressEntries()); }

std::optional<std::string> GetInterfaceBroadcastAddress(std::string_view own) {
  const auto address = ParseDottedAddress(own);
  if (!address) return std::nullopt;
  for (const LocalAddress& entry : LocalAddressEntries()) {
    if (entry.address != *address) continue;
    // Addresses are unique in the list, so no later entry could supply the broadcast address.
    if (!entry.broadcast) return std::nullopt;
    return FormatDottedAddress(*entry.broadcast);
  }
  return std::nullopt;
}

std::optional<uint32_t> FindAddressOnNetwork(uint32_t target,
                                             std::span<const uint32_t> candidates) {
  const auto network = ClassfulBroadcast(target);
  // Two empty optionals compare equal, so without this exit a class D target would match a class D
  // or E candidate.
  if (!network) return std::nullopt;
  for (const uint32_t candidate : candidates) {
    if (ClassfulBroadcast(candidate) == network) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> FindLocalAddressOnNetwork(std::string_view name) {
  const auto target = ResolveHostAddress(name);
  if (!target) return std::nullopt;
  std::vector<uint32_t> own = LocalAddresses();
  // The test keeps resize from padding a shorter list with zero addresses.
  if (own.size() > kMaxLocalAddressesSearched) own.resize(kMaxLocalAddressesSearched);
  const auto found = FindAddressOnNetwork(*target, own);
  if (!found) return std::nullopt;
  return FormatDottedAddress(*found);
}

}  // namespace morvelta
