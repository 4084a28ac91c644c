#pragma once

// The system's proxy on Linux, read from the proxy variables in the forms the connect code
// expects: "socks=host:port" for a SOCKS proxy, "host:port" for an HTTP proxy, "" for none.
//   ALL_PROXY / all_proxy with a socks, socks4 or socks5 scheme -> "socks=host:port";
//   else HTTPS_PROXY / https_proxy, then HTTP_PROXY / http_proxy -> "host:port".
// Scheme, user info and path are stripped; user info is never kept.
//
// Threads: reads the environment; callers must not change it meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvelta {

// A variable's value longer than this is ignored (the text's room in the Internet options).
inline constexpr size_t kSystemProxyTextBytes = 2048;

std::string SystemProxyText();

// One variable's URL reduced to "host[:port]"; "" when nothing is left.
std::string ProxyUrlHostPort(std::string_view url);

struct SystemProxy {
  enum class Kind { kNone, kHttp, kSocks };
  Kind kind = Kind::kNone;
  std::string host;
  uint16_t port = 0;
};

// "socks=host:port" names a SOCKS proxy, other text an HTTP proxy: the host up to the first
// colon, the port after it (1 .. 65535, digits only). Anything else is no proxy.
SystemProxy ParseSystemProxyText(std::string_view text);

}  // namespace morvelta
