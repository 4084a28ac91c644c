#pragma once

// Target hosts of proxy requests come from stored endpoint entries that brokers and peers
// fill. The host is pasted into the HTTP request line and the SOCKS 5 request, so anything
// but a plain name or dotted address (a CR/LF, a blank) is refused before a byte is sent.

#include <cstddef>
#include <string_view>

namespace morvelta {

// Non-empty, at most max_chars, only [A-Za-z0-9.-].
bool IsSafeProxyHost(std::string_view host, size_t max_chars);

}  // namespace morvelta
