/*
 * Hands the session's calls down to the free functions of the transport, the net core and the
 * stream acceptor, and returns their results unchanged. SendRequest is the exception in shape: it
 * builds a message object from the request and sends that. RecentPingSources asks a shared
 * PingSources object rather than a free function. The class keeps no state, so any required order
 * of calls is that of the layers below.
 */
#include "engine/session/transport_forwarder.h"

#include <utility>

#include "engine/net/connect/net_connect.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/ping_sources.h"
#include "engine/net/stream/stream_acceptor.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_message.h"

namespace morvelta {

bool TransportForwarder::Start() { return TransportStart(); }

void TransportForwarder::Stop() { TransportStop(); }

bool TransportForwarder::RegisterService(const char* name, kx::ThreadId thread,
                                         uint32_t message_id) {
  return TransportRegisterService(name, thread, message_id);
}

bool TransportForwarder::SetCredential(const char* text) { return TransportSetCredential(text); }

bool TransportForwarder::SetDefaultRoute(const char* name) {
  return TransportSetDefaultRoute(name);
}

bool TransportForwarder::SetBrokerNames(std::span<const std::string> names) {
  return TransportSetBrokerNames(names);
}

bool TransportForwarder::SetExpectedPeers(std::span<const ExpectedPeer> peers) {
  return TransportSetExpectedPeers(peers);
}

bool TransportForwarder::SetPeerServices(std::span<const std::string> names) {
  return TransportSetPeerServices(names);
}

bool TransportForwarder::WatchBrokerLinks(kx::ThreadId thread, uint32_t message_id) {
  return TransportWatchBrokerLinks(thread, message_id);
}

bool TransportForwarder::DropEndpoint(const char* name) { return TransportDropEndpoint(name); }

bool TransportForwarder::GetConnectFailure(const char* name, uint8_t* code, int64_t* seconds) {
  return TransportGetConnectFailure(name, code, seconds);
}

uint32_t TransportForwarder::SendRequest(const OutgoingRequest& request) {
  // Without a source service the request names the target service as its own source, so the reply
  // returns under the same name. With service "a" and source "b" the reply goes to "b" here.
  const std::string_view source =
      request.source_service.empty() ? request.service : request.source_service;
  // The message is a local object, gone when this returns; the caller keeps only the id. The views
  // and the body in `request` must stay valid for the whole call.
  TransportMessage message(source, request.tag, request.destination, request.service,
                           request.time_to_live_ms, request.body);
  return message.Send();
}

bool TransportForwarder::NetInitialize(const char* own_name) {
  // The namespace is needed here and in the calls below that share a member's name; without it the
  // member would call itself.
  return morvelta::NetInitialize(own_name);
}

void TransportForwarder::NetShutdown() { morvelta::NetShutdown(); }

int TransportForwarder::NetStartListening() { return morvelta::NetStartListening(); }

int TransportForwarder::NetGetListenAddresses(std::vector<AcceptEndpoint>* out) {
  return morvelta::NetGetListenAddresses(out);
}

bool TransportForwarder::NetSetProxyCredentialPrompt(
    std::shared_ptr<ProxyCredentialPrompt> prompt) {
  // Moves this copy of the shared pointer on, so no extra reference stays behind here.
  return morvelta::NetSetProxyCredentialPrompt(std::move(prompt));
}

int TransportForwarder::RegisterStreamHandshake() { return morvelta::RegisterStreamHandshake(); }

std::vector<std::string> TransportForwarder::RecentPingSources(uint32_t within_ms) {
  return PingSources::Get().Recent(within_ms);
}

}  // namespace morvelta
