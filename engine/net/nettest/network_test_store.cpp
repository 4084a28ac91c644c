/*
 * Loads and saves the current server's network test record in the user's configuration, and reads
 * that server's home broker. Each function first builds the key path from the server code and
 * gives up when there is none, then opens the key for that one call.
 */
#include "engine/net/nettest/network_test_store.h"

#include <optional>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/servers/server_id.h"
#include "engine/core/servers/setting_io.h"
#include "engine/net/nettest/nettest_constants.h"

namespace morvelta {
namespace {

// The size is declared once for the configuration and once for the record; the two must stay
// equal.
static_assert(static_cast<size_t>(config::kNetworkTestRecordBytes) == kNetworkTestRecordBytes);

// Current configuration\Servers\<current code>; empty without a current server.
std::string CurrentServerPath() {
  std::string code;
  // The code is asked for on each call, so a save made after the current server changed goes under
  // the new server's key.
  if (!GetCurrentServerCode(&code)) return "";
  return std::string(config::kKeyServers) + "\\" + code;
}

}  // namespace

bool LoadStoredNetworkTest(NetworkTestRecord& out) {
  const std::string path = CurrentServerPath();
  if (path.empty()) return false;
  const ConfigKey key(ConfigKey::kCurrentUser, path.c_str(), true, false);
  std::vector<uint8_t> bytes;
  // An answer of 0 or less counts as no stored value. A value of the wrong length passes this test
  // and is refused by the parser.
  if (!key.IsOpen() || key.GetValueAlloc(&bytes, ConfigKey::kRaw, config::kNetworkTest) <= 0) {
    return false;
  }
  return ParseNetworkTestRecord(bytes, out);
}

bool SaveStoredNetworkTest(const NetworkTestRecord& record) {
  const std::string path = CurrentServerPath();
  if (path.empty()) return false;
  ConfigKey key(ConfigKey::kCurrentUser, path.c_str(), false, true);
  const std::vector<uint8_t> bytes = SerializeNetworkTestRecord(record);
  return key.IsOpen() && key.SetValue(bytes.data(), static_cast<int>(bytes.size()), ConfigKey::kRaw,
                                      config::kNetworkTest);
}

std::string CurrentHomeBroker() {
  const std::string path = CurrentServerPath();
  if (path.empty()) return "";
  const ConfigKey key(ConfigKey::kCurrentUser, path.c_str(), true, false);
  if (!key.IsOpen()) return "";
  // A missing value and an empty one both come back as empty text.
  return servers::ReadText(key, config::kHomeBroker, kMaxHomeBrokerChars).value_or("");
}

}  // namespace morvelta
