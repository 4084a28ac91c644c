#pragma once

// The host's own IPv4 addresses, where the listeners bind and what the engine advertises.
//
// They come from the interfaces that are up, non-loopback first, in place of a lookup of
// the host name (which gives 127.0.1.1 on Debian and would advertise an address nobody can
// reach). 127.0.0.1 when there is none. Tests set kLocalAddressesVariable to a comma list
// ("127.0.0.1,127.0.0.2") so that nothing ever binds or sends outside loopback; an entry
// may carry its network's prefix length ("127.0.0.1/8"), which gives its interface's
// broadcast address as an interface would.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

inline constexpr char kLocalAddressesVariable[] = "MORVELTA_LOCAL_ADDRESSES";
// FindLocalAddressOnNetwork looks at this many own addresses.
inline constexpr size_t kMaxLocalAddressesSearched = 6;

// An own address and the broadcast address of the interface that holds it, when that interface
// has one (loopback and point-to-point ones do not).
struct LocalAddress {
  uint32_t address = 0;
  std::optional<uint32_t> broadcast;

  bool operator==(const LocalAddress&) const = default;
};

// The override list: dotted addresses, each optionally followed by "/prefix" (0..32; below
// 31 it gives a broadcast address), separated by commas (blanks allowed). Entries that do not
// parse are skipped, and an address listed again; empty when none parses.
std::vector<LocalAddress> ParseLocalAddressEntries(std::string_view text);
// The addresses of ParseLocalAddressEntries.
std::vector<uint32_t> ParseLocalAddressList(std::string_view text);

// The own addresses: the override when set and valid, else the interfaces' ones.
std::vector<LocalAddress> LocalAddressEntries();
std::vector<uint32_t> LocalAddresses();

// The broadcast address of the own interface holding `own` (dotted text), as dotted text; none
// when `own` is not an own address or its interface has no broadcast address.
std::optional<std::string> GetInterfaceBroadcastAddress(std::string_view own);

// The first candidate whose classful broadcast address equals the target's.
std::optional<uint32_t> FindAddressOnNetwork(uint32_t target, std::span<const uint32_t> candidates);

// Among the first kMaxLocalAddressesSearched own addresses, the first on the classful
// network of `name` (dotted text or a host name), as dotted text.
std::optional<std::string> FindLocalAddressOnNetwork(std::string_view name);

}  // namespace morvelta
