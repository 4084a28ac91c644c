/*
 * Turns the proxy environment variables into one short text and parses such a text back into kind,
 * host and port. SystemProxyText reads a variable, strips its URL down and adds the "socks=" mark
 * when the scheme calls for it; ParseSystemProxyText goes by that mark alone to choose the kind.
 * The functions share no state, and a value that fails a check leads on to the next variable or to
 * an empty result.
 */
#include "engine/net/connect/system_proxy.h"

#include <stdlib.h>

#include <cstring>

namespace morvelta {
namespace {

// The view points into the environment itself, so it holds only while the environment stays
// unchanged. An unset, empty or overlong upper-case variable gives way to the lower-case one.
std::string_view Variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = ::getenv(name);
    if (value == nullptr) continue;
    // Scanning stops one byte past the limit: 2048 characters pass, while anything longer yields
    // 2049 and is skipped.
    const size_t length = ::strnlen(value, kSystemProxyTextBytes + 1);
    if (length == 0 || length > kSystemProxyTextBytes) continue;
    return std::string_view(value, length);
  }
  return {};
}

// Only `a` is folded, so `b` must be given in lower case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool IsSocksScheme(std::string_view url) {
  const size_t end = url.find("://");
  if (end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, end);
  return EqualNoCase(scheme, "socks") || EqualNoCase(scheme, "socks4") ||
         EqualNoCase(scheme, "socks5") || EqualNoCase(scheme, "socks4a") ||
         EqualNoCase(scheme, "socks5h");
}

}  // namespace

std::string ProxyUrlHostPort(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  const size_t path = url.find_first_of("/?#");
  if (path != std::string_view::npos) url = url.substr(0, path);
  // User info ends at the last '@' of the authority (a password may hold '@').
  const size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return {};
  }
  return std::string(url);
}

std::string SystemProxyText() {
  const std::string_view all = Variable("ALL_PROXY", "all_proxy");
  if (!all.empty() && IsSocksScheme(all)) {
    const std::string host_port = ProxyUrlHostPort(all);
    if (!host_port.empty()) return "socks=" + host_port;
  }
  for (const auto& [upper, lower] :
       {std::pair{"HTTPS_PROXY", "https_proxy"}, std::pair{"HTTP_PROXY", "http_proxy"}}) {
    const std::string_view value = Variable(upper, lower);
    if (value.empty()) continue;
    std::string host_port = ProxyUrlHostPort(value);
    if (!host_port.empty()) return host_port;
  }
  return {};
}

SystemProxy ParseSystemProxyText(std::string_view text) {
  SystemProxy proxy;
  SystemProxy::Kind kind = SystemProxy::Kind::kHttp;
  constexpr std::string_view kSocksPrefix = "socks=";
  if (text.substr(0, kSocksPrefix.size()) == kSocksPrefix) {
    kind = SystemProxy::Kind::kSocks;
    text.remove_prefix(kSocksPrefix.size());
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return proxy;
  const std::string_view digits = text.substr(colon + 1);
  // Five digits give at most 99999, so the sum cannot overflow before the range check.
  if (digits.empty() || digits.size() > 5) return proxy;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return proxy;
    port = port * 10 + uint32_t(c - '0');
  }
  if (port < 1 || port > 65535) return proxy;
  // Filled only after all checks, so each earlier return hands back kNone.
  proxy.kind = kind;
  proxy.host.assign(text.substr(0, colon));
  proxy.port = static_cast<uint16_t>(port);
  return proxy;
}

}  // namespace morvelta
