/*
 * Moves the manual proxy settings between the caller's KXProxySet pointers, the current user's
 * configuration key and an endpoint record. SetProxySet writes them, GetProxySet hands them back,
 * and ProxyTemplate turns the same values into connect-entry fields. Values go through the
 * setting_io helpers, except that the password is written with SetProtectedText. No state is kept
 * between calls; each one opens the key afresh.
 */
#include "engine/core/servers/proxy_settings.h"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/servers/setting_io.h"
#include "engine/core/util/bounded_text.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

constexpr size_t kProxyBufferBytes = config::kProxyTextMaxChars + 1;
constexpr int32_t kNoProxyType = -1;
constexpr char kHttpTunnelProtocol[] = "HttpTnl";
constexpr char kSocksProtocol[] = "Socks";
constexpr uint8_t kSocks4 = 4;
constexpr uint8_t kSocks5 = 5;

// A range test is enough because the types are the consecutive numbers 0, 1 and 2.
bool IsProxyType(int32_t type) {
  return type >= config::kProxyTypeHttp && type <= config::kProxyTypeSocks5;
}

// Zeroes the characters before clear(), which only resets the length and would leave the text in
// memory.
void Wipe(std::string& secret) {
  kx::SecureZero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

int SetProxySet(const KXProxySet* set) {
  // The order matters: both pointers are tested before the type is read through them.
  if (set == nullptr || set->type == nullptr || !IsProxyType(*set->type)) return 1;
  ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  // Failures are quiet: the answer only says whether the type was acceptable.
  servers::WriteNumber(key, config::kProxyType, *set->type);
  if (set->host != nullptr) {
    servers::WriteText(
        key, config::kProxyHost,
        servers::BoundedText(set->host, kProxyBufferBytes, config::kProxyTextMaxChars));
  }
  if (set->port != nullptr) servers::WriteNumber(key, config::kProxyPort, *set->port);
  if (set->user != nullptr) {
    servers::WriteText(
        key, config::kProxyUserName,
        servers::BoundedText(set->user, kProxyBufferBytes, config::kProxyTextMaxChars));
  }
  if (set->password != nullptr) {
    // SetProtectedText gets a NUL-terminated text, which the caller's buffer need not hold, so the
    // password passes through a bounded copy that is wiped once stored.
    std::string password =
        servers::BoundedText(set->password, kProxyBufferBytes, config::kProxyTextMaxChars);
    key.SetProtectedText(config::kProxyPassword, password.c_str());
    Wipe(password);
  }
  return 0;
}

void GetProxySet(const KXProxySet* set) {
  if (set == nullptr || set->type == nullptr || set->host == nullptr || set->port == nullptr ||
      set->user == nullptr || set->password == nullptr) {
    return;
  }
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  const std::optional<int32_t> type = servers::ReadNumber(key, config::kProxyType);
  // Without a type nothing else is read, so the caller's texts and port stay untouched even if a
  // host is stored.
  if (!type) {
    *set->type = kNoProxyType;
    return;
  }
  *set->type = *type;
  if (auto host = servers::ReadText(key, config::kProxyHost, config::kProxyTextMaxChars)) {
    CopyTextBounded(*host, set->host, kProxyBufferBytes);
  }
  // Only the low 16 bits are handed out: a stored 65616 comes back as 80.
  if (auto port = servers::ReadNumber(key, config::kProxyPort)) {
    *set->port = static_cast<uint16_t>(*port & 0xFFFF);
  }
  if (auto user = servers::ReadText(key, config::kProxyUserName, config::kProxyTextMaxChars)) {
    CopyTextBounded(*user, set->user, kProxyBufferBytes);
  }
  if (auto password =
          servers::ReadSecret(key, config::kProxyPassword, config::kProxyTextMaxChars)) {
    CopyTextBounded(*password, set->password, kProxyBufferBytes);
    Wipe(*password);
  }
}

EndpointRecord ProxyTemplate() {
  EndpointRecord record;
  // Set before the type is looked at, so the early return below also gives a valid record, just
  // one without protocol or proxy.
  record.valid = true;
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  const std::optional<int32_t> type = servers::ReadNumber(key, config::kProxyType);
  // Stricter than GetProxySet, which returns whatever number is stored: a type outside 0..2 counts
  // as no proxy here.
  if (!type || !IsProxyType(*type)) return record;
  const std::string host =
      servers::ReadText(key, config::kProxyHost, config::kProxyTextMaxChars).value_or("");
  const auto port =
      static_cast<uint16_t>(servers::ReadNumber(key, config::kProxyPort).value_or(0) & 0xFFFF);
  const std::string user =
      servers::ReadText(key, config::kProxyUserName, config::kProxyTextMaxChars).value_or("");
  std::string password =
      servers::ReadSecret(key, config::kProxyPassword, config::kProxyTextMaxChars).value_or("");
  if (*type == config::kProxyTypeHttp) {
    record.protocol = kHttpTunnelProtocol;
    record.http_proxy = host;
    record.http_proxy_port = port;
    record.http_proxy_user = user;
    record.http_proxy_password = password;
  } else {
    record.protocol = kSocksProtocol;
    record.socks_host = host;
    record.socks_port = port;
    record.socks_user = user;
    record.socks_password = password;
    // Type 1 gives version 4; type 2, the only one left at this point, gives version 5.
    record.socks_version = *type == config::kProxyTypeSocks4 ? kSocks4 : kSocks5;
  }
  // Has to follow the assignments above, which take the password from this string.
  Wipe(password);
  return record;
}

}  // namespace morvelta
