#pragma once

// One way to reach an endpoint: its address and protocol and the SOCKS and HTTP-proxy
// settings to use on the way. An empty text is an absent field, as are a port or SOCKS
// version of 0 (the blob and the store know no other absence).
//
// The two passwords arrive in clear inside blobs. Nothing prints a record: there is
// deliberately no stream operator or description that would carry them into a log.

#include <cstdint>
#include <string>

namespace morvelta {

struct EndpointRecord {
  EndpointRecord() = default;
  EndpointRecord(const EndpointRecord&) = default;
  EndpointRecord(EndpointRecord&&) = default;
  EndpointRecord& operator=(const EndpointRecord&) = default;
  EndpointRecord& operator=(EndpointRecord&&) = default;
  // Overwrites the passwords before their memory is released.
  ~EndpointRecord();

  bool operator==(const EndpointRecord&) const = default;

  bool valid = false;
  uint16_t port = 0;
  uint16_t socks_port = 0;
  uint16_t http_proxy_port = 0;
  std::string host;
  std::string protocol;
  std::string socks_host;
  std::string socks_user;
  std::string socks_password;
  std::string http_proxy;
  std::string http_proxy_user;
  std::string http_proxy_password;
  uint8_t socks_version = 0;  // 4 or 5
};

// A listen address of this client.
struct AcceptRecord {
  bool operator==(const AcceptRecord&) const = default;

  bool valid = false;
  uint16_t port = 0;
  std::string host;
  std::string protocol;
};

}  // namespace morvelta
