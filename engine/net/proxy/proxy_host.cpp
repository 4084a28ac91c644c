/*
 * Tests each character against a fixed ASCII set, independent of locale; the separate empty test
 * is needed because all_of accepts an empty range.
 */
#include "engine/net/proxy/proxy_host.h"

#include <algorithm>

namespace morvelta {

bool IsSafeProxyHost(std::string_view host, size_t max_chars) {
  if (host.empty() || host.size() > max_chars) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

}  // namespace morvelta
