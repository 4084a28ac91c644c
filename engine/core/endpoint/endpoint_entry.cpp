/*
 * Maps endpoint and accept records to the named values of one configuration key. Small helpers
 * handle each kind of value: plain text, protected text and number. On reading, a missing or
 * unusable value becomes an empty text or 0; on writing, an empty text or 0 is skipped, so absent
 * fields survive a round trip without being stored. The read and write functions must use the same
 * value names.
 */
#include "engine/core/endpoint/endpoint_entry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "platform/registry/protected_text.h"

namespace morvelta::endpoint {
namespace {

// Missing values and values of no bytes both give an empty string.
std::string ReadText(const ConfigKey& key, const char* name) {
  std::vector<uint8_t> data;
  if (key.GetValueAlloc(&data, ConfigKey::kText, name) <= 0) return std::string();
  const char* text = reinterpret_cast<const char*>(data.data());
  // The stored bytes need not end in a NUL; strnlen stops at the first one or at the end of the
  // data.
  return std::string(text, ::strnlen(text, data.size()));
}

// The protected form, or a plain text stored by an older version.
std::string ReadSecret(const ConfigKey& key, const char* name) {
  // The first call passes no buffer and only asks for the size, which comes back as a negative
  // number: -20 means a buffer of 20 bytes. Zero or more means there is nothing to fetch.
  const int needed = key.GetProtectedText(name, nullptr, 0);
  if (needed >= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(-needed));
  std::string text;
  if (key.GetProtectedText(name, buffer.data(), static_cast<int>(buffer.size())) > 0) {
    text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  }
  // Runs whether or not the second call succeeded, so the plain text does not stay behind in freed
  // heap memory.
  kx::SecureZero(buffer.data(), buffer.size());
  return text;
}

// Reads a stored 32-bit number into the narrower unsigned type T, with 0 for anything missing or
// out of range.
template <typename T>
T ReadNumber(const ConfigKey& key, const char* name) {
  int32_t value = 0;
  // A number stored as decimal text answers the text's size, not 4.
  if (key.GetValue(&value, sizeof value, ConfigKey::kNumber, name) <= 0) return 0;
  // The cast back to T turns ~0 into the largest T: 65535 for uint16_t, 255 for uint8_t. So a
  // stored port of 65536 reads as 0 instead of wrapping, and a SOCKS version of 256 does too.
  if (value < 0 || static_cast<uint32_t>(value) > static_cast<uint32_t>(T(~T(0)))) return 0;
  return static_cast<T>(value);
}

// Skipping an empty text leaves any older value in place, which is why the key must start out
// without values.
bool WriteText(ConfigKey& key, const char* name, const std::string& text) {
  if (text.empty()) return true;
  // The size includes the terminating NUL.
  return key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name);
}

bool WriteSecret(ConfigKey& key, const char* name, const std::string& text) {
  if (text.empty()) return true;
  return key.SetProtectedText(name, text.c_str());
}

bool WriteNumber(ConfigKey& key, const char* name, int32_t value) {
  if (value == 0) return true;
  return key.SetValue(&value, sizeof value, ConfigKey::kNumber, name);
}

}  // namespace

// Does not judge the entry: even a key without values gives a record marked valid, with every
// field absent.
EndpointRecord ReadConnectEntry(const ConfigKey& key) {
  EndpointRecord record;
  record.host = ReadText(key, config::kEndpointHost);
  record.port = ReadNumber<uint16_t>(key, config::kEndpointPort);
  record.protocol = ReadText(key, config::kEndpointProtocol);
  record.socks_host = ReadText(key, config::kSocks);
  record.socks_port = ReadNumber<uint16_t>(key, config::kSocksPort);
  record.socks_user = ReadText(key, config::kSocksUser);
  record.socks_password = ReadSecret(key, config::kSocksPassword);
  record.socks_version = ReadNumber<uint8_t>(key, config::kSocksVersion);
  record.http_proxy = ReadText(key, config::kHttpProxy);
  record.http_proxy_port = ReadNumber<uint16_t>(key, config::kHttpProxyPort);
  record.http_proxy_user = ReadText(key, config::kHttpProxyUser);
  record.http_proxy_password = ReadSecret(key, config::kHttpProxyPassword);
  record.valid = true;
  return record;
}

AcceptRecord ReadAcceptEntry(const ConfigKey& key) {
  AcceptRecord record;
  record.host = ReadText(key, config::kEndpointHost);
  record.port = ReadNumber<uint16_t>(key, config::kEndpointPort);
  record.protocol = ReadText(key, config::kEndpointProtocol);
  record.valid = true;
  return record;
}

// The chain stops at the first failed write and leaves the earlier values in the key. Undoing them
// is up to the caller, as EndpointList::WriteConnect does with its transaction.
bool WriteConnectEntry(ConfigKey& key, const EndpointRecord& record) {
  return WriteText(key, config::kEndpointHost, record.host) &&
         WriteNumber(key, config::kEndpointPort, record.port) &&
         WriteText(key, config::kEndpointProtocol, record.protocol) &&
         WriteText(key, config::kSocks, record.socks_host) &&
         WriteNumber(key, config::kSocksPort, record.socks_port) &&
         WriteText(key, config::kSocksUser, record.socks_user) &&
         WriteSecret(key, config::kSocksPassword, record.socks_password) &&
         WriteNumber(key, config::kSocksVersion, record.socks_version) &&
         WriteText(key, config::kHttpProxy, record.http_proxy) &&
         WriteNumber(key, config::kHttpProxyPort, record.http_proxy_port) &&
         WriteText(key, config::kHttpProxyUser, record.http_proxy_user) &&
         WriteSecret(key, config::kHttpProxyPassword, record.http_proxy_password);
}

bool WriteAcceptEntry(ConfigKey& key, const AcceptRecord& record) {
  return WriteText(key, config::kEndpointHost, record.host) &&
         WriteNumber(key, config::kEndpointPort, record.port) &&
         WriteText(key, config::kEndpointProtocol, record.protocol);
}

}  // namespace morvelta::endpoint
