/*
 * Builds the bodies two clients exchange to find a direct media path, and picks the addresses
 * worth trying out of a peer's body. Each builder returns a new container, with the method added
 * first. Listen addresses are written under the same key that ReadPeerAddresses searches for, and
 * there a blob must first parse and then pass IsPlainTcp.
 */
#include "engine/session/direct_connect_messages.h"

#include <strings.h>

#include <string>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/session/session_constants.h"

namespace morvelta {
namespace {

bool IsPlainTcp(const EndpointRecord& record) {
  // One proxy field set is enough to refuse the record: "tcp" with port 5000 passes, but not with
  // a socks_port of 1080 beside it, even if socks_host is empty.
  return record.port != 0 && ::strcasecmp(record.protocol.c_str(), "Tcp") == 0 &&
         record.socks_host.empty() && record.socks_port == 0 && record.socks_user.empty() &&
         record.socks_password.empty() && record.socks_version == 0 && record.http_proxy.empty() &&
         record.http_proxy_port == 0 && record.http_proxy_user.empty() &&
         record.http_proxy_password.empty();
}

// One "IPConfig" accept blob per address; one whose blob cannot be built is left out.
void AddListenAddresses(MessageContainer& body, std::span<const EndpointRecord> addresses) {
  for (const EndpointRecord& address : addresses) {
    AcceptRecord accept;
    accept.valid = true;
    accept.host = address.host;
    accept.port = address.port;
    accept.protocol = address.protocol;
    std::vector<uint8_t> blob;
    if (!endpoint::SerializeAcceptBlob(accept, &blob)) continue;
    body.AddBinary(kKeyIpConfig, blob.data(), blob.size());
  }
}

}  // namespace

MessageContainer BuildUserRegistrationInfo(std::string_view user_name,
                                           std::string_view display_name,
                                           std::string_view call_id) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodUserRegistrationInfo);
  body.AddString(kKeyUserName, std::string(user_name).c_str());
  body.AddString(kKeyDisplayName, std::string(display_name).c_str());
  body.AddString(kKeyCallId, std::string(call_id).c_str());
  return body;
}

MessageContainer BuildPeerConfiguration(std::string_view own_endpoint,
                                        std::span<const EndpointRecord> listen_addresses) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodPeerConfiguration);
  body.AddString(kKeyPeerName, std::string(own_endpoint).c_str());
  AddListenAddresses(body, listen_addresses);
  return body;
}

MessageContainer BuildTryAcceptDirect(std::string_view conference) {
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodTryAcceptDirect);
  body.AddString(kKeyPeerName, std::string(conference).c_str());
  return body;
}

MessageContainer BuildTryAcceptDirect(std::string_view conference,
                                      std::span<const EndpointRecord> listen_addresses) {
  // The shorter overload adds method and conference, so both forms of the request start alike.
  MessageContainer body = BuildTryAcceptDirect(conference);
  AddListenAddresses(body, listen_addresses);
  return body;
}

std::vector<EndpointRecord> ReadPeerAddresses(const MessageContainer& body) {
  std::vector<EndpointRecord> addresses;
  MessageContainer reader;
  // The walk below calls Rewind and Next on the container, so it runs on a copy and leaves `body`
  // as it was. A failed copy gives an empty list.
  if (!body.CopyTo(reader)) return addresses;
  std::size_t read = 0;
  reader.Rewind();
  while (read < kMaxPeerAddresses && reader.Next()) {
    const char* name = reader.CurrentName();
    uint32_t length = 0;
    const uint8_t* blob = reader.CurrentBinary(length);
    if (name == nullptr || blob == nullptr || ::strcasecmp(name, kKeyIpConfig) != 0) continue;
    // Counted before parsing, so unreadable and proxied blobs use up the limit too: if the first
    // 20 are unusable, a good 21st is not reached. Values under other names do not count.
    ++read;
    std::optional<EndpointRecord> record = endpoint::ParseEndpointBlob({blob, length});
    if (record && IsPlainTcp(*record)) addresses.push_back(std::move(*record));
  }
  return addresses;
}

}  // namespace morvelta
