#pragma once

// Endpoint: holds at most one EndpointRecord (a connect way), built from fields, from a
// blob or from a stored entry. Getters answer null or 0 when there is no record or the
// field is absent; text setters treat null and "" as absent.
//
// Thread safety: none; an Endpoint belongs to the thread that uses it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/base/base_object.h"
#include "engine/core/endpoint/endpoint_record.h"

namespace morvelta {

class Endpoint : public BaseObject {
 public:
  // No record.
  Endpoint();
  // Copies every non-null text; null stays absent.
  Endpoint(const char* host, uint16_t port, const char* protocol, const char* socks_host,
           uint16_t socks_port, const char* socks_user, const char* socks_password,
           uint8_t socks_version, const char* http_proxy, uint16_t http_proxy_port,
           const char* http_proxy_user, const char* http_proxy_password);
  explicit Endpoint(EndpointRecord record);
  // No record when the blob is rejected.
  explicit Endpoint(std::span<const uint8_t> blob);
  Endpoint(const Endpoint&) = default;
  Endpoint& operator=(const Endpoint&) = default;
  ~Endpoint() override = default;

  bool IsValid() const override { return record_.has_value(); }
  // Null without a record.
  const EndpointRecord* record() const { return record_ ? &*record_ : nullptr; }

  // Replaces the record; true when it holds one afterwards.
  bool Set(const char* host, uint16_t port, const char* protocol, const char* socks_host,
           uint16_t socks_port, const char* socks_user, const char* socks_password,
           uint8_t socks_version, const char* http_proxy, uint16_t http_proxy_port,
           const char* http_proxy_user, const char* http_proxy_password);

  // The full endpoint blob. False without a record or when a text is over 255 characters.
  bool Serialize(std::vector<uint8_t>* out) const;

  const char* GetHost() const;
  uint16_t GetPort() const;
  const char* GetProtocol() const;
  const char* GetSocksHost() const;
  uint16_t GetSocksPort() const;
  const char* GetSocksUser() const;
  const char* GetSocksPassword() const;
  uint8_t GetSocksVersion() const;
  const char* GetHttpProxy() const;
  uint16_t GetHttpProxyPort() const;
  const char* GetHttpProxyUser() const;
  const char* GetHttpProxyPassword() const;

  // False without a record.
  bool SetHost(const char* host);
  bool SetPort(uint16_t port);
  bool SetProtocol(const char* protocol);
  bool SetSocksHost(const char* socks_host);
  bool SetSocksPort(uint16_t port);
  bool SetSocksUser(const char* user);
  bool SetSocksPassword(const char* password);
  bool SetSocksVersion(uint8_t version);
  bool SetHttpProxy(const char* http_proxy);
  bool SetHttpProxyPort(uint16_t port);
  bool SetHttpProxyUser(const char* user);
  bool SetHttpProxyPassword(const char* password);

 private:
  const char* Text(std::string EndpointRecord::*field) const;
  bool SetText(std::string EndpointRecord::*field, const char* text);

  std::optional<EndpointRecord> record_;
};

}  // namespace morvelta
