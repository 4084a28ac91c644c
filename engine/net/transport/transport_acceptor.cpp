/*
 * Turns an incoming transport handshake into a kInstall command. The header and hello are parsed
 * first, then the names and the remote address are filtered, and only then does the socket move
 * into the command that Transport::IssueInstall hands to the transport thread.
 */
#include "engine/net/transport/transport_acceptor.h"

#include <string>
#include <utility>

#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport.h"

namespace morvelta {

void TransportAcceptor(void* /*user_data*/, std::shared_ptr<TcpSocket> socket,
                       std::vector<uint8_t> handshake) {
  Transport& transport = Transport::Get();
  if (!transport.running()) return;
  // Read before the checks, so a stop and restart while they run leaves this link with the old
  // generation, and IssueInstall refuses it.
  const uint64_t generation = transport.connects().generation();
  HandshakeHeader header;
  TransportHello hello;
  if (!UnpackHandshakeHeader(handshake, header) || header.version == 0 ||
      !ParseTransportHelloBody(HandshakeBody(handshake), hello)) {
    return;
  }
  if (!NetIsLocalEndpoint(hello.target_endpoint.c_str()) ||
      NetIsLocalEndpoint(hello.own_endpoint.c_str()) ||
      transport.IsBrokerName(hello.own_endpoint)) {
    return;
  }
  // Taken before the socket is moved into the command below; a null socket gives an empty address.
  const std::string remote = socket ? socket->PeerAddress() : std::string();
  if (!transport.admission().Admits(hello.own_endpoint, remote)) return;
  // With kReadLink at 1, a hello direction of 0 becomes 1 - 0 = 1 here, and 1 becomes 0.
  TransportCommand command;
  command.kind = TransportCommandKind::kInstall;
  command.name = hello.own_endpoint;
  // The sender's write link is our read link, and the other way round.
  command.install.direction = static_cast<uint8_t>(kReadLink - hello.direction);
  command.install.socket = std::move(socket);
  command.install.peer_version = header.version;
  command.install.accepted = true;
  command.install.keep_alive_interval_ms = kKeepAliveIntervalMs;
  command.install.keep_alive_count = kKeepAliveCount;
  command.install.generation = generation;
  command.install.remote_host = remote;
  transport.IssueInstall(command);
}

}  // namespace morvelta
