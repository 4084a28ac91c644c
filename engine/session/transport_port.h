#pragma once

// TransportPort: everything the session asks of the layers below it: the transport (start,
// stop, services, credential, routes, broker names, what other endpoints may do, connect
// failures, requests), the net core (own name, listening, the proxy prompt, where pings came
// from) and the stream channels' handshake. The engine uses
// TransportForwarder, which calls the real ones; tests hand the session a fake that records
// what was asked.
//
// Threads: the session calls it from its own thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/net/transport/expected_peer.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

// A request from the own endpoint to a service of another endpoint; the reply comes back to
// the same service here, or to `source_service` when one is given.
struct OutgoingRequest {
  std::string_view service;
  std::string_view source_service;
  std::string_view tag;
  std::string_view destination;
  uint32_t time_to_live_ms = 0;
  std::span<const uint8_t> body;
};

class TransportPort {
 public:
  virtual ~TransportPort() = default;

  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual bool RegisterService(const char* name, kx::ThreadId thread, uint32_t message_id) = 0;
  virtual bool SetCredential(const char* text) = 0;
  virtual bool SetDefaultRoute(const char* name) = 0;
  virtual bool SetBrokerNames(std::span<const std::string> names) = 0;
  // The endpoints whose own links the transport takes, each from the hosts given; and the
  // services endpoints other than brokers may reach.
  virtual bool SetExpectedPeers(std::span<const ExpectedPeer> peers) = 0;
  virtual bool SetPeerServices(std::span<const std::string> names) = 0;
  // Where the transport tells of the brokers' links going and coming back (a thread message
  // `message_id` with a BrokerLinkPayload).
  virtual bool WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) = 0;
  virtual bool DropEndpoint(const char* name) = 0;
  // False when nothing is recorded (code and seconds then 0).
  virtual bool GetConnectFailure(const char* name, uint8_t* code, int64_t* seconds) = 0;
  // The message id, or 0 when the request could not be built or handed over.
  virtual uint32_t SendRequest(const OutgoingRequest& request) = 0;

  virtual bool NetInitialize(const char* own_name) = 0;
  virtual void NetShutdown() = 0;
  // The number of listeners, or -1.
  virtual int NetStartListening() = 0;
  virtual int NetGetListenAddresses(std::vector<AcceptEndpoint>* out) = 0;
  virtual bool NetSetProxyCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt) = 0;
  // The number of handshake handlers, or -1.
  virtual int RegisterStreamHandshake() = 0;
  // The hosts that pings naming the own endpoint came from within the last `within_ms`.
  virtual std::vector<std::string> RecentPingSources(uint32_t within_ms) = 0;
};

}  // namespace morvelta
