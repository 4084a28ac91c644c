#pragma once

// FakeTransport: the session's TransportPort for tests. It records every call in order (as
// short texts: "Start", "RegisterService LOGIN 0x8002", ...), keeps the requests sent with
// their bodies, and answers as the test sets it up: a step that fails, the connect failure a
// broker name reports, the listen addresses. Hooks run inside Stop and Start, so a test can
// make something arrive from the old or the new connection in the middle of a connect.
//
// Threads: any; one lock guards everything (the session thread calls it while a test thread
// reads it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/session/transport_port.h"

namespace morvelta::testing {

class FakeTransport final : public TransportPort {
 public:
  struct Sent {
    std::string service;
    std::string source_service;  // as the transport sends it (the service when none given)
    std::string tag;
    std::string destination;
    uint32_t time_to_live_ms = 0;
    std::vector<uint8_t> body;
    std::string method;  // the body's "Method"
    uint32_t id = 0;     // what SendRequest answered
  };

  // What fails, and what the net core answers.
  struct Script {
    bool net_initialize = true;
    int stream_handshake = 1;
    bool start = true;
    std::string refuse_service;  // RegisterService of this name fails
    bool credential = true;
    bool prompt = true;
    int listeners = 1;
    std::vector<AcceptEndpoint> listen_addresses;
  };

  bool Start() override;
  void Stop() override;
  bool RegisterService(const char* name, kx::ThreadId thread, uint32_t message_id) override;
  bool SetCredential(const char* text) override;
  bool SetDefaultRoute(const char* name) override;
  bool SetBrokerNames(std::span<const std::string> names) override;
  bool SetExpectedPeers(std::span<const ExpectedPeer> peers) override;
  bool SetPeerServices(std::span<const std::string> names) override;
  bool WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) override;
  bool DropEndpoint(const char* name) override;
  bool GetConnectFailure(const char* name, uint8_t* code, int64_t* seconds) override;
  uint32_t SendRequest(const OutgoingRequest& request) override;
  bool NetInitialize(const char* own_name) override;
  void NetShutdown() override;
  int NetStartListening() override;
  int NetGetListenAddresses(std::vector<AcceptEndpoint>* out) override;
  bool NetSetProxyCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt) override;
  int RegisterStreamHandshake() override;
  std::vector<std::string> RecentPingSources(uint32_t within_ms) override;

  void SetScript(Script script);
  // What RecentPingSources answers.
  void SetPingSources(std::vector<std::string> hosts);
  // The failure code GetConnectFailure reports for `name` (none: nothing recorded).
  void SetConnectFailure(const std::string& name, uint8_t code);
  // Runs inside every successful Start (the session's thread).
  void SetStartHook(std::function<void()> hook);
  // Runs inside every Stop, before it returns (the session's thread).
  void SetStopHook(std::function<void()> hook);

  std::vector<std::string> Calls() const;
  std::vector<Sent> SentRequests() const;
  // The requests whose body has this "Method".
  std::vector<Sent> SentWithMethod(const std::string& method) const;
  std::vector<std::string> Dropped() const;
  std::vector<std::string> BrokerNames() const;
  std::vector<ExpectedPeer> ExpectedPeers() const;
  std::vector<std::string> PeerServices() const;
  // Where the brokers' links are told (0 and 0 before the first connect).
  std::pair<kx::ThreadId, uint32_t> LinkWatcher() const;
  std::string Credential() const;
  std::string DefaultRoute() const;
  std::string OwnName() const;
  std::shared_ptr<ProxyCredentialPrompt> Prompt() const;
  int StartCount() const;
  bool running() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::map<std::string, uint8_t> failures_;
  std::function<void()> start_hook_;
  std::function<void()> stop_hook_;
  std::vector<std::string> calls_;
  std::vector<Sent> sent_;
  std::vector<std::string> dropped_;
  std::vector<std::string> broker_names_;
  std::vector<ExpectedPeer> expected_peers_;
  std::vector<std::string> peer_services_;
  std::vector<std::string> ping_sources_;
  kx::ThreadId watcher_thread_ = 0;
  uint32_t watcher_message_ = 0;
  std::string credential_;
  std::string default_route_;
  std::string own_name_;
  std::shared_ptr<ProxyCredentialPrompt> prompt_;
  int start_count_ = 0;
  bool running_ = false;
  uint32_t next_id_ = 1;
};

// "0x8002" for a message number.
std::string HexNumber(uint32_t value);

}  // namespace morvelta::testing
