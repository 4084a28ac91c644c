#pragma once

// The set-up the end-to-end tests share: a folder of their own, kxbroker on loopback as
// "TEST:1" with a users file, and kxclient processes started by name, set to that broker and
// logged in, each with the endpoint name the broker knows it by. The test ends every client
// (each must exit 0) and then the broker (it must stop cleanly).
//
// Threads: the test thread; each client's reader thread only collects its lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/session/kxclient_process.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"

namespace kx::testing {

class LoggedInClients : public ::testing::Test {
 protected:
  static constexpr char kBrokerName[] = "TEST:1";
  // Real waits for what crosses loopback sockets and process boundaries; they end as soon as
  // the line came.
  static constexpr int kArriveMs = 20000;
  static constexpr int kExitMs = 20000;

  // `temp_name`: the prefix of the test's folder.
  explicit LoggedInClients(const char* temp_name);

  void TearDown() override;

  // Environment variables for the client in the folder `name`, set before it starts.
  virtual std::vector<std::pair<std::string, std::string>> ClientEnvironment(
      const std::string& /*name*/) const {
    return {};
  }

  // The broker, with `users` loaded; `port` 0 lets it pick one.
  void StartBroker(std::span<const TestUser> users, uint16_t port = 0);

  // A kxclient on the store in the folder `name`, initialised with a window, the broker set as
  // its server, `before_connect` run (a proxy and the network mode, say, which rewrite every
  // way to the broker stored by then), and its connect under way. The cursor stays before the
  // posts of the connect.
  KxclientProcess& StartConnecting(const std::string& name,
                                   const std::vector<std::string>& before_connect = {});
  // `user` connected as above, then logged in with the password "password"; `on_connect`
  // answers what the connect needs. endpoints_[user] is its endpoint.
  void StartLoggedIn(const std::string& user, const std::vector<std::string>& before_connect = {},
                     const std::function<void()>& on_connect = {});
  // Ends the client (it must exit 0); its name may be started again.
  void Finish(KxclientProcess& p);

  KxclientProcess& p(const std::string& name) { return *clients_.at(name); }

  // A command's reply; the cursor goes back to before it, as posts it caused may come first.
  Json Run(KxclientProcess& p, const std::string& line);
  Json Run(const std::string& name, const std::string& line) { return Run(p(name), line); }

  // The next post of `word` within `ms`; the cursor moves past it.
  std::optional<Json> WaitWord(KxclientProcess& p, uint32_t word, int ms = kArriveMs);
  std::optional<Json> WaitWord(const std::string& name, uint32_t word, int ms = kArriveMs) {
    return WaitWord(p(name), word, ms);
  }

  // Every name the broker has a client under.
  std::set<std::string> BrokerNames();
  // The first name with both links up among those not in `not_these`; empty when none.
  std::string EndpointName(const std::set<std::string>& not_these = {});
  // The endpoint of a client that appeared since the broker had `before`: a name with both
  // links up, the issued one when the client registered and still shows its temporary one.
  std::string NewEndpoint(const std::set<std::string>& before);

  TempDir temp_;
  const std::string dir_;
  // More "--key", "value" words for the broker's command line; before StartBroker.
  std::vector<std::string> broker_args_;
  // StartLoggedIn asks for automatic login.
  bool automatic_login_ = false;
  std::unique_ptr<TestBroker> broker_;
  std::map<std::string, std::unique_ptr<KxclientProcess>> clients_;
  std::map<std::string, std::string> endpoints_;
};

}  // namespace kx::testing
