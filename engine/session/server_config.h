#pragma once

// The stored server configuration the session connects with: the current server code, the
// home broker, the brokers of the code, the own endpoint name and its key. Load writes what
// is missing (a first start stores the built-in default server) and reads the rest; it also
// gives the own endpoint its one accept entry. Brokers whose stored ways are unusable, and
// sub keys that name no broker, are removed as the list is read.
//
// Threads: the session thread; the store serialises its own changes.

#include <string>
#include <string_view>

#include "engine/session/broker_list.h"
#include "platform/sys/random.h"

namespace morvelta {

struct ServerState {
  ServerState() = default;
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Forgets the key (wiped first).
  void ClearKey();

  std::string code;         // the current server code
  std::string home_broker;  // "CCCC:n"
  std::string key;          // the endpoint key; empty until registered
  BrokerList brokers;       // the code's brokers, newest first
};

// Stores and loads the configuration. `server_id`: null leaves the current server as it is;
// an empty text is filled with the current code (the default server id when none is stored);
// any other text makes its first four characters the current code, and an id "CCCC:n" the
// home broker. A non-empty `endpoint_name` is stored as the own name with `state.key`; an
// empty one takes the stored name when that is a registered one, else a fresh temporary name
// with an empty key. Afterwards `state` holds the stored code, home broker, brokers and key,
// and `endpoint_name` the own name.
void LoadServerConfig(ServerState& state, std::string& endpoint_name, std::string* server_id,
                      kx::Random& random);

// Refills `list` from the brokers stored below the code.
void LoadServerList(std::string_view code, BrokerList& list);

}  // namespace morvelta
