/*
 * Sorts start options into BrokerOptions first and reads the files they name later:
 * IsStartFileOption picks the keys, ApplyStartFileOption stores the paths, and LoadStartFiles
 * loads the users before the properties and stops at the first refusal.
 */
#include "tools/broker/broker_start_files.h"

namespace kxbroker {

bool IsStartFileOption(const std::string& key, const std::string& value) {
  return key == "users" || key == "net-props" || (key == "control-port" && value == "off");
}

bool ApplyStartFileOption(const std::string& key, const std::string& value, BrokerOptions& options,
                          std::string& error) {
  // The value is not looked at again here, so a caller asks IsStartFileOption first, which lets
  // only "off" through for this key.
  if (key == "control-port") {
    options.control_port_enabled = false;
    return true;
  }
  if (value.empty()) {
    error = key + " needs a path";
    return false;
  }
  (key == "users" ? options.users_file : options.net_props_file) = value;
  return true;
}

bool LoadStartFiles(const BrokerOptions& options, UserDirectory& users,
                    NetConfigService& net_config, std::string& error) {
  std::string why;
  if (!options.users_file.empty() && !users.Load(options.users_file, why)) {
    error = "users " + options.users_file + ": " + why;
    return false;
  }
  if (!options.net_props_file.empty() && !net_config.LoadProperties(options.net_props_file, why)) {
    error = "net-props " + options.net_props_file + ": " + why;
    return false;
  }
  return true;
}

}  // namespace kxbroker
