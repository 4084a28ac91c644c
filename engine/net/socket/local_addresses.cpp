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

void AddOnce(std::vector<uint32_t>& list, uint32_t address) {
  for (const uint32_t a : list) {
    if (a == address) return;
  }
  list.push_back(address);
}

std::vector<uint32_t> InterfaceAddresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  std::vector<uint32_t> outside;
  std::vector<uint32_t> loopback;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in in{};
    std::memcpy(&in, it->ifa_addr, sizeof in);
    const uint32_t address = ntohl(in.sin_addr.s_addr);
    if (address == 0) continue;
    AddOnce((it->ifa_flags & IFF_LOOPBACK) != 0 || IsLoopback(address) ? loopback : outside,
            address);
  }
  for (const uint32_t address : loopback) AddOnce(outside, address);
  return outside;
}

}  // namespace

std::vector<uint32_t> ParseLocalAddressList(std::string_view text) {
  std::vector<uint32_t> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (const auto address = ParseDottedAddress(item)) AddOnce(out, *address);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<uint32_t> LocalAddresses() {
  if (const char* text = std::getenv(kLocalAddressesVariable); text != nullptr) {
    std::vector<uint32_t> listed = ParseLocalAddressList(text);
    if (!listed.empty()) return listed;
  }
  std::vector<uint32_t> found = InterfaceAddresses();
  if (found.empty()) found.push_back(kLoopbackAddress);
  return found;
}

std::optional<uint32_t> FindAddressOnNetwork(uint32_t target,
                                             std::span<const uint32_t> candidates) {
  const auto network = ClassfulBroadcast(target);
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
  if (own.size() > kMaxLocalAddressesSearched) own.resize(kMaxLocalAddressesSearched);
  const auto found = FindAddressOnNetwork(*target, own);
  if (!found) return std::nullopt;
  return FormatDottedAddress(*found);
}

}  // namespace morvelta
