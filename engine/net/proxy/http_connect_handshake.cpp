/*
 * Opens a tunnel with HTTP CONNECT over a byte stream. The request is checked and built in full
 * before anything is sent; then the answer's header is read and its status turned into a result
 * code. Refused arguments, a failed send and an unreadable header all give kProxyFailed, so the
 * caller cannot tell them apart.
 */
#include "engine/net/proxy/http_connect_handshake.h"

#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "engine/net/proxy/base64.h"
#include "engine/net/proxy/http_header.h"
#include "engine/net/proxy/proxy_constants.h"
#include "engine/net/proxy/proxy_host.h"

namespace morvelta {
namespace {

bool StartsWithNoCase(std::span<const uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The prefix character is made unsigned first because tolower is undefined for negative values
    // other than EOF.
    if (std::tolower(bytes[i]) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool BuildHttpConnectRequest(std::string_view host, uint16_t port, std::string_view user,
                             std::string_view password, std::string& out) {
  // At the credential limits, 255 + 1 + 255 = 511 bytes become 684 base64 characters, which leaves
  // ample room in the header buffer.
  if (port == 0 || !IsSafeProxyHost(host, kMaxHttpProxyHostChars) ||
      user.size() > kMaxProxyCredentialChars || password.size() > kMaxProxyCredentialChars) {
    return false;
  }
  const std::string target = std::string(host) + ":" + std::to_string(port);
  const std::string_view request_line[] = {"CONNECT", target, "HTTP/1.0"};

  // The header words are views into this string, as the request line's are into target, so both
  // must stay alive and unchanged until FormatHttpHeader has copied them.
  std::string credentials;
  std::vector<HttpHeaderWords> headers;
  if (!user.empty()) {
    // The colon is sent even when the password is empty: user "ann" goes out as the encoding of
    // "ann:".
    credentials = Base64Encode(std::string(user) + ":" + std::string(password));
    headers.push_back({"Proxy-authorization:", "Basic", credentials});
  }
  std::array<char, kHttpHeaderBufferBytes> buffer;
  const size_t length = FormatHttpHeader(request_line, headers, buffer);
  if (length == 0) return false;
  out.assign(buffer.data(), length);
  return true;
}

int HttpProxyStatusAnswer(std::span<const uint8_t> header) {
  if (header.size() < kMinHttpStatusBytes || !StartsWithNoCase(header, "HTTP/")) {
    return kProxyFailed;
  }
  // In "HTTP/1.0 200 OK" these four characters are the blank and the code. A version of another
  // length shifts them, so "HTTP/2 200 OK" is taken as a failure.
  const std::string_view status(reinterpret_cast<const char*>(header.data()) + kHttpStatusOffset,
                                4);
  if (status == " 200") return kProxyConnected;
  if (status == " 407") return kProxyNeedsCredentials;
  return kProxyFailed;
}

int HttpConnectHandshake(ByteStream& stream, std::string_view host, uint16_t port,
                         std::string_view user, std::string_view password, uint32_t* budget_ms) {
  std::string request;
  if (!BuildHttpConnectRequest(host, port, user, password, request)) return kProxyFailed;
  if (!stream.SendWhole(request.data(), static_cast<int>(request.size()), budget_ms)) {
    return kProxyFailed;
  }
  std::vector<uint8_t> header(kHttpHeaderBufferBytes);
  size_t length = 0;
  if (!ReadHttpHeader(header, stream, budget_ms, &length)) return kProxyFailed;
  // Only the bytes received are judged, not the zeros that fill the rest of the buffer.
  return HttpProxyStatusAnswer(std::span<const uint8_t>(header.data(), length));
}

}  // namespace morvelta
