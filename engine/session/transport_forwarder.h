#pragma once

// TransportForwarder: the session's TransportPort on the engine's real transport, net core and
// stream acceptor; every call goes straight through.
//
// Threads: as the calls it forwards (the session thread).

#include "engine/session/transport_port.h"

namespace morvelta {

class TransportForwarder final : public TransportPort {
 public:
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
};

}  // namespace morvelta
