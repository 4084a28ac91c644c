#pragma once

// What kxbroker takes at its start besides its ports: the users file and the server
// properties, loaded as the control commands "users" and "net-props" load them, and whether
// it opens a control port at all.
//
//   users FILE        the accounts (user_directory.h); a refused file fails the start
//   net-props FILE    the server properties (net_config_service.h); likewise
//   control-port off  no control listener (and no control-port line in the ready file): a
//                     broker that nothing but its own clients may reach
//
// Threads: plain functions; LoadStartFiles on the thread that starts the broker.

#include <string>

#include "tools/broker/broker_options.h"
#include "tools/broker/net_config_service.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

// Whether `key` is "users", "net-props", or "control-port" with the value "off".
bool IsStartFileOption(const std::string& key, const std::string& value);
// Applies one of them; false with `error` saying what is wrong.
bool ApplyStartFileOption(const std::string& key, const std::string& value, BrokerOptions& options,
                          std::string& error);
// Loads the files the options name; false with `error` naming the file and the reason.
bool LoadStartFiles(const BrokerOptions& options, UserDirectory& users,
                    NetConfigService& net_config, std::string& error);

}  // namespace kxbroker
