/*
 * Starts one broker and several client processes for a test and ends them in the order that lets
 * each exit properly. StartBroker must come first, as the connecting steps ask broker_ for its
 * port and its clients. StartLoggedIn builds on StartConnecting: it waits for the connection, logs
 * in and records in endpoints_ the name that appeared at the broker meanwhile. clients_ owns the
 * processes by name, and TearDown finishes those still there before it stops the broker.
 */
#include "tests/integration/session/logged_in_clients.h"

#include "morvelta/morvelta.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/support/proxies/free_port.h"

namespace kx::testing {
namespace {

// WaitWord compares the whole word, so this does not match the logged-in post below.
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
constexpr char kTemporaryPrefix[] = "(**)";

}  // namespace

// dir_ is read from temp_, which therefore has to be declared before it.
LoggedInClients::LoggedInClients(const char* temp_name) : temp_(temp_name), dir_(temp_.path()) {}

void LoggedInClients::TearDown() {
  for (auto& [name, client] : clients_) {
    // Finish leaves an empty pointer under the name of a client ended early.
    if (client) {
      EXPECT_EQ(client->Finish(kExitMs), 0) << client->Log();
    }
  }
  if (broker_) {
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
  }
}

// A failed ASSERT returns from this function only, so the caller has to check for a fatal failure
// itself.
void LoggedInClients::StartBroker(std::span<const TestUser> users, uint16_t port) {
  ASSERT_FALSE(dir_.empty());
  TestBrokerOptions options;
  options.name = kBrokerName;
  options.port = port;
  options.extra_args = broker_args_;
  std::string error;
  broker_ = TestBroker::Start(options, &error);
  ASSERT_NE(broker_, nullptr) << error;
  ASSERT_EQ(LoadTestUsers(*broker_, dir_, users), "");
}

KxclientProcess& LoggedInClients::StartConnecting(const std::string& name,
                                                  const std::vector<std::string>& before_connect) {
  // A map keeps its elements in place, so the returned reference stays good while other clients
  // are added. Starting a name that still has a process destroys the old object, which kills that
  // process.
  auto& client = clients_[name];
  client = std::make_unique<KxclientProcess>(KXCLIENT_PROGRAM, dir_ + "/" + name,
                                             PickFreeLoopbackPort());
  for (auto& [variable, value] : ClientEnvironment(name)) client->SetEnvironment(variable, value);
  std::string error;
  EXPECT_TRUE(client->Start(&error)) << error;
  Run(*client, "KXInitialize @host -");
  Run(*client,
      std::string("KXSetServer ") + kBrokerName + " 127.0.0.1 " + std::to_string(broker_->port()));
  for (const std::string& line : before_connect) Run(*client, line);
  // The connect's posts may come before the command's answer: Run leaves the cursor before
  // them.
  Run(*client, std::string("KXSetCurrentServer ") + kBrokerName);
  return *client;
}

void LoggedInClients::StartLoggedIn(const std::string& user,
                                    const std::vector<std::string>& before_connect,
                                    const std::function<void()>& on_connect) {
  // Taken before the connect, so that NewEndpoint can tell this client's name from the others;
  // another client appearing in between could be mistaken for it.
  const std::set<std::string> before = BrokerNames();
  ASSERT_TRUE(StartConnecting(user, before_connect).running());
  if (on_connect) {
    // Passes a fatal failure inside the callback on to this function, which would otherwise carry
    // on.
    ASSERT_NO_FATAL_FAILURE(on_connect());
  }
  ASSERT_TRUE(WaitWord(user, kOnline));
  EXPECT_EQ(Run(user, "KXLoginToServer " + user + " password " +
                          (automatic_login_ ? "1" : "0"))["result"],
            0);
  ASSERT_TRUE(WaitWord(user, kLoggedIn));
  endpoints_[user] = NewEndpoint(before);
  ASSERT_FALSE(endpoints_[user].empty());
}

// Finds the owner by address. The reset destroys the object, so the caller's reference is dead
// afterwards, and the name needs a new start before p(name) is used.
void LoggedInClients::Finish(KxclientProcess& p) {
  for (auto& [name, client] : clients_) {
    if (client.get() == &p) {
      EXPECT_EQ(client->Finish(kExitMs), 0) << client->Log();
      client.reset();
    }
  }
}

Json LoggedInClients::Run(KxclientProcess& p, const std::string& line) {
  return RunCommand(p, line, kArriveMs);
}

std::optional<Json> LoggedInClients::WaitWord(KxclientProcess& p, uint32_t word, int ms) {
  const auto line = p.WaitFor([word](const Json& seen) { return IsEvent(seen, word); }, ms);
  EXPECT_TRUE(line.has_value()) << p.dir() << " " << std::hex << word << "\n" << p.Log();
  return line;
}

std::set<std::string> LoggedInClients::BrokerNames() {
  std::set<std::string> names;
  for (const auto& seen : broker_->Clients()) names.insert(seen.name);
  return names;
}

std::string LoggedInClients::EndpointName(const std::set<std::string>& not_these) {
  for (const auto& client : broker_->Clients()) {
    if (client.write_link && client.read_link && not_these.count(client.name) == 0) {
      return client.name;
    }
  }
  return {};
}

std::string LoggedInClients::NewEndpoint(const std::set<std::string>& before) {
  std::string found;
  for (const auto& seen : broker_->Clients()) {
    if (!seen.write_link || !seen.read_link || before.count(seen.name) != 0) continue;
    // A temporary name is only a stand-by: if "(**)1" is seen first and "A" later, the result is
    // "A", and no later name replaces that. With the temporary name alone, that one is returned.
    if (found.empty() || found.rfind(kTemporaryPrefix, 0) == 0) found = seen.name;
  }
  return found;
}

}  // namespace kx::testing
