/*
 * Holds one optional connect record with its proxy settings and gives access to it field by field
 * or as a blob. A record comes into being through a constructor or Set; the single-field setters
 * only change one that exists. Text fields share two helpers, Text and SetText, which take the
 * field as a pointer to member, and every text stored from a C string goes through CopyText, which
 * wipes the old value.
 */
#include "engine/core/endpoint/endpoint.h"

#include <utility>

#include "engine/core/endpoint/endpoint_blob.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

// `text` may be the field's own value: copy it before the old value is wiped.
void CopyText(std::string* field, const char* text) {
  std::string value = text == nullptr ? std::string() : std::string(text);
  // The wipe must come before the swap: afterwards the old characters belong to value, whose
  // destructor frees them without clearing. It must also come after the copy above, or
  // SetHost(GetHost()) would store zeroed bytes.
  kx::SecureZero(field->data(), field->size());
  field->swap(value);
}

}  // namespace

Endpoint::Endpoint() = default;

Endpoint::Endpoint(const char* host, uint16_t port, const char* protocol, const char* socks_host,
                   uint16_t socks_port, const char* socks_user, const char* socks_password,
                   uint8_t socks_version, const char* http_proxy, uint16_t http_proxy_port,
                   const char* http_proxy_user, const char* http_proxy_password) {
  Set(host, port, protocol, socks_host, socks_port, socks_user, socks_password, socks_version,
      http_proxy, http_proxy_port, http_proxy_user, http_proxy_password);
}

// Takes the record as complete whatever its valid flag said, and does not check the fields; port 0
// or an empty host is accepted.
Endpoint::Endpoint(EndpointRecord record) {
  record.valid = true;
  record_ = std::move(record);
}

// A rejected blob gives nullopt, so record_ stays empty and the setters for single fields fail
// until Set is called.
Endpoint::Endpoint(std::span<const uint8_t> blob) : record_(endpoint::ParseEndpointBlob(blob)) {}

bool Endpoint::Set(const char* host, uint16_t port, const char* protocol, const char* socks_host,
                   uint16_t socks_port, const char* socks_user, const char* socks_password,
                   uint8_t socks_version, const char* http_proxy, uint16_t http_proxy_port,
                   const char* http_proxy_user, const char* http_proxy_password) {
  // The new record is built completely before record_ is replaced, because the arguments may be
  // pointers that this object's getters returned. Assigning into the old record field by field
  // could change a text that a later argument still points to.
  EndpointRecord record;
  CopyText(&record.host, host);
  record.port = port;
  CopyText(&record.protocol, protocol);
  CopyText(&record.socks_host, socks_host);
  record.socks_port = socks_port;
  CopyText(&record.socks_user, socks_user);
  CopyText(&record.socks_password, socks_password);
  record.socks_version = socks_version;
  CopyText(&record.http_proxy, http_proxy);
  record.http_proxy_port = http_proxy_port;
  CopyText(&record.http_proxy_user, http_proxy_user);
  CopyText(&record.http_proxy_password, http_proxy_password);
  record.valid = true;
  record_ = std::move(record);
  return true;
}

bool Endpoint::Serialize(std::vector<uint8_t>* out) const {
  return record_ && endpoint::SerializeEndpointBlob(*record_, out);
}

// Common body of the text getters. An empty string counts as absent and gives null, so callers
// cannot tell "no record" from "no value" here; IsValid tells them apart. The pointer leads into
// the record and is stale once that field is set again, Set replaces the record, or the object
// goes away.
const char* Endpoint::Text(std::string EndpointRecord::*field) const {
  if (!record_ || ((*record_).*field).empty()) return nullptr;
  return ((*record_).*field).c_str();
}

// Never creates a record, so setting fields on a default-constructed Endpoint returns false and
// stores nothing. Null and "" both leave the field empty, which Text then reports as null.
bool Endpoint::SetText(std::string EndpointRecord::*field, const char* text) {
  if (!record_) return false;
  CopyText(&((*record_).*field), text);
  return true;
}

const char* Endpoint::GetHost() const { return Text(&EndpointRecord::host); }
uint16_t Endpoint::GetPort() const { return record_ ? record_->port : 0; }
const char* Endpoint::GetProtocol() const { return Text(&EndpointRecord::protocol); }
const char* Endpoint::GetSocksHost() const { return Text(&EndpointRecord::socks_host); }
uint16_t Endpoint::GetSocksPort() const { return record_ ? record_->socks_port : 0; }
const char* Endpoint::GetSocksUser() const { return Text(&EndpointRecord::socks_user); }
const char* Endpoint::GetSocksPassword() const { return Text(&EndpointRecord::socks_password); }
uint8_t Endpoint::GetSocksVersion() const { return record_ ? record_->socks_version : 0; }
const char* Endpoint::GetHttpProxy() const { return Text(&EndpointRecord::http_proxy); }
uint16_t Endpoint::GetHttpProxyPort() const { return record_ ? record_->http_proxy_port : 0; }
const char* Endpoint::GetHttpProxyUser() const { return Text(&EndpointRecord::http_proxy_user); }
const char* Endpoint::GetHttpProxyPassword() const {
  return Text(&EndpointRecord::http_proxy_password);
}

bool Endpoint::SetHost(const char* host) { return SetText(&EndpointRecord::host, host); }
bool Endpoint::SetProtocol(const char* protocol) {
  return SetText(&EndpointRecord::protocol, protocol);
}
bool Endpoint::SetSocksHost(const char* socks_host) {
  return SetText(&EndpointRecord::socks_host, socks_host);
}
bool Endpoint::SetSocksUser(const char* user) { return SetText(&EndpointRecord::socks_user, user); }
bool Endpoint::SetSocksPassword(const char* password) {
  return SetText(&EndpointRecord::socks_password, password);
}
bool Endpoint::SetHttpProxy(const char* http_proxy) {
  return SetText(&EndpointRecord::http_proxy, http_proxy);
}
bool Endpoint::SetHttpProxyUser(const char* user) {
  return SetText(&EndpointRecord::http_proxy_user, user);
}
bool Endpoint::SetHttpProxyPassword(const char* password) {
  return SetText(&EndpointRecord::http_proxy_password, password);
}

// The numeric setters follow the rule of SetText: no record, no change. The value is stored
// unchecked, and 0 reads back the same as an absent number.
bool Endpoint::SetPort(uint16_t port) {
  if (!record_) return false;
  record_->port = port;
  return true;
}
bool Endpoint::SetSocksPort(uint16_t port) {
  if (!record_) return false;
  record_->socks_port = port;
  return true;
}
bool Endpoint::SetSocksVersion(uint8_t version) {
  if (!record_) return false;
  record_->socks_version = version;
  return true;
}
bool Endpoint::SetHttpProxyPort(uint16_t port) {
  if (!record_) return false;
  record_->http_proxy_port = port;
  return true;
}

}  // namespace morvelta
