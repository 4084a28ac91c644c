/*
 * Runs the client side of a SOCKS 5 negotiation over a byte stream: greeting, user and password if
 * the proxy picks that method, connect request, reply. The connect request is built before the
 * first send and held back until the method is settled. Each step draws on the same budget, and a
 * failed transfer ends the exchange partway, so the stream cannot be used for another attempt.
 */
#include "engine/net/proxy/socks5_handshake.h"

#include "engine/net/proxy/proxy_host.h"

namespace morvelta {
namespace {

constexpr int kReplyHeadBytes = 4;
constexpr int kPortBytes = 2;
constexpr int kIpv4Bytes = 4;
constexpr int kIpv6Bytes = 16;

// Writes a length byte and then the text, without a terminator. Callers bound the text to 255
// characters first; 256 would be cut to a length of 0.
void PutText(std::vector<uint8_t>& out, std::string_view text) {
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

bool SendBytes(ByteStream& stream, const std::vector<uint8_t>& bytes, uint32_t* budget_ms) {
  return stream.SendWhole(bytes.data(), static_cast<int>(bytes.size()), budget_ms);
}

}  // namespace

std::array<uint8_t, 3> BuildSocks5Greeting(bool with_credentials) {
  return {kSocks5Version, 1, with_credentials ? kSocks5MethodUserPassword : kSocks5MethodNone};
}

bool BuildSocks5Auth(std::string_view user, std::string_view password, std::vector<uint8_t>& out) {
  if (user.size() > kMaxProxyCredentialChars || password.size() > kMaxProxyCredentialChars) {
    return false;
  }
  out.clear();
  out.push_back(kSocks5AuthVersion);
  PutText(out, user);
  PutText(out, password);
  return true;
}

bool BuildSocks5Connect(std::string_view host, uint16_t port, std::vector<uint8_t>& out) {
  if (!IsSafeProxyHost(host, kMaxSocks5HostChars)) return false;
  out = {kSocks5Version, kSocksConnectCommand, 0, kSocks5AddressDomain};
  PutText(out, host);
  // High byte first: port 443 (0x01BB) goes out as 01 BB.
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
  return true;
}

int ReadSocks5ConnectReply(ByteStream& stream, uint32_t* budget_ms) {
  uint8_t head[kReplyHeadBytes];
  if (!stream.ReceiveWhole(head, kReplyHeadBytes, budget_ms)) return kProxyFailed;
  int address_bytes = 0;
  switch (head[3]) {
    case kSocks5AddressIpv4:
      address_bytes = kIpv4Bytes;
      break;
    case kSocks5AddressIpv6:
      address_bytes = kIpv6Bytes;
      break;
    case kSocks5AddressDomain: {
      uint8_t length = 0;
      if (!stream.ReceiveWhole(&length, 1, budget_ms)) return kProxyFailed;
      address_bytes = length;
      break;
    }
    default:
      return kProxyFailed;
  }
  // Sized for the largest value a length byte can hold, plus the port. A 9-character domain makes
  // the next read 11 bytes.
  uint8_t rest[255 + kPortBytes];
  if (!stream.ReceiveWhole(rest, address_bytes + kPortBytes, budget_ms)) return kProxyFailed;
  // The result code is tested last, so a refusal is also read to its end.
  return head[1] == 0 ? kProxyConnected : kProxyFailed;
}

int Socks5Handshake(ByteStream& stream, std::string_view host, uint16_t port, std::string_view user,
                    std::string_view password, uint32_t* budget_ms) {
  std::vector<uint8_t> connect;
  if (port == 0 || !BuildSocks5Connect(host, port, connect)) return kProxyFailed;

  const auto greeting = BuildSocks5Greeting(!user.empty());
  if (!stream.SendWhole(greeting.data(), static_cast<int>(greeting.size()), budget_ms)) {
    return kProxyFailed;
  }
  uint8_t choice[2];
  if (!stream.ReceiveWhole(choice, 2, budget_ms)) return kProxyFailed;
  if (choice[1] == kSocks5MethodUserPassword) {
    std::vector<uint8_t> auth;
    if (!BuildSocks5Auth(user, password, auth) || !SendBytes(stream, auth, budget_ms)) {
      return kProxyFailed;
    }
    uint8_t status[2];
    if (!stream.ReceiveWhole(status, 2, budget_ms)) return kProxyFailed;
    // Status 1 asks the user again; other non-zero values are plain failures.
    if (status[1] == kSocks5AuthRejected) return kProxyNeedsCredentials;
    if (status[1] != 0) return kProxyFailed;
  } else if (choice[1] != kSocks5MethodNone) {
    // An answer such as 05 FF turns down the offered method, which new credentials may cure.
    // Another version byte means the peer does not speak SOCKS 5.
    return choice[0] == kSocks5Version ? kProxyNeedsCredentials : kProxyFailed;
  }

  if (!SendBytes(stream, connect, budget_ms)) return kProxyFailed;
  return ReadSocks5ConnectReply(stream, budget_ms);
}

}  // namespace morvelta
