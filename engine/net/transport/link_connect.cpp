/*
 * Opens one outgoing link for the transport and reports the result as an install command.
 * RunLinkConnect repeats SayHello, which connects, sends the hello and reads the reply, with one
 * budget shared by the attempts. An outcome with a socket is a success; one without a socket
 * carries a failure code. The request's generation ties the work to one run of the transport: when
 * SayHello finds that it has moved on, the thread returns without recording or installing
 * anything.
 */
#include "engine/net/transport/link_connect.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/connect/net_connect.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"

namespace morvelta {
namespace {

// Ends the entry search before the next attempt once the transport has stopped or restarted.
class GenerationObserver final : public ConnectObserver {
 public:
  GenerationObserver(const ConnectThreads& connects, uint64_t generation)
      : connects_(connects), generation_(generation) {}
  bool OnAttempt(int /*index*/, const Endpoint& /*endpoint*/) override { return !Stale(); }
  // The reference gives the generation as it is now, while generation_ stays the one the request
  // was made under, so a stop, or a stop and a new start, both show as a difference.
  bool Stale() const { return connects_.generation() != generation_; }

 private:
  const ConnectThreads& connects_;
  const uint64_t generation_;
};

// What one hello brought.
struct HelloOutcome {
  std::shared_ptr<TcpSocket> socket;  // set on an accepted reply
  // Starts at 1, so a hello that cannot be built, a failed connect and a failed send return it
  // unchanged. 0 means that the hello went out but no valid reply came back.
  uint8_t code = 1;                   // the failure code otherwise
  uint8_t peer_version = 0;
  TransportHelloReply reply;
  int index = 0;
  bool stale = false;
};

HelloOutcome SayHello(Transport& transport, const LinkConnectRequest& request,
                      GenerationObserver& observer, ConnectCancel& cancel, uint32_t& budget_ms) {
  HelloOutcome outcome;
  TransportHello hello;
  hello.direction = request.direction;
  hello.own_endpoint = request.own_name;
  if (transport.IsBrokerName(request.peer_name)) hello.credential = transport.Credential();
  hello.target_endpoint = request.peer_name;
  std::vector<uint8_t> body;
  std::vector<uint8_t> handshake;
  if (!BuildTransportHelloBody(hello, body) ||
      !BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, handshake)) {
    return outcome;
  }

  std::unique_ptr<TcpSocket> connected =
      NetConnect(request.peer_name.c_str(), &budget_ms, &outcome.index, &observer, false, &cancel);
  // Tested before the null check: a connect cut short by a stop may bring no socket either, and it
  // must not be recorded as a failure of the peer.
  if (observer.Stale()) {
    outcome.stale = true;
    return outcome;
  }
  if (!connected) return outcome;
  const std::shared_ptr<TcpSocket> socket(std::move(connected));
  uint64_t token = 0;
  // A stop from here on cancels the socket, so that no handshake holds the thread.
  if (!transport.connects().EnterHandshake(socket, request.generation, token)) {
    outcome.stale = true;
    return outcome;
  }
  std::vector<uint8_t> answer;
  HandshakeHeader header;
  const bool sent = SendHandshake(*socket, handshake, &budget_ms);
  // The order matters: the body is parsed by header.version, which is filled in by the decode
  // before it, and the first step that fails skips the rest.
  const bool replied =
      sent && ReceiveHandshake(*socket, &budget_ms, answer) &&
      DecodeHandshakeHeader(answer, header) && header.Name() == kTransportHandshakeName &&
      ParseTransportHelloReplyBody(HandshakeBody(answer), header.version, outcome.reply);
  // Called ahead of the returns below, so that the registration made by EnterHandshake ends after
  // a failed handshake too.
  transport.connects().LeaveHandshake(token);
  if (observer.Stale()) {
    outcome.stale = true;
    return outcome;
  }
  if (!sent) return outcome;  // code 1
  if (!replied) {
    outcome.code = 0;
    return outcome;
  }
  outcome.code = outcome.reply.result;
  if (outcome.reply.result == kTransportReplyAccepted) {
    outcome.socket = socket;
    outcome.peer_version = header.version;
  }
  return outcome;
}

// Serves both results: after a failure outcome.socket is null and the command goes out without
// one. On success the socket moves into the command, so outcome no longer holds it afterwards.
void Install(Transport& transport, const LinkConnectRequest& request, HelloOutcome& outcome) {
  TransportCommand command;
  command.kind = TransportCommandKind::kInstall;
  command.name = request.peer_name;
  command.install.direction = request.direction;
  command.install.socket = std::move(outcome.socket);
  command.install.peer_version = outcome.peer_version;
  command.install.accepted = false;
  command.install.keep_alive_interval_ms = outcome.reply.keep_alive_interval_ms;
  command.install.keep_alive_count = outcome.reply.keep_alive_count;
  command.install.generation = request.generation;
  // Refused (a stopped or restarted transport): the socket closes with the command.
  transport.IssueInstall(command);
}

}  // namespace

void RunLinkConnect(Transport& transport, const LinkConnectRequest& request) {
  GenerationObserver observer(transport.connects(), request.generation);
  // A stop of the transport ends the connect inside its attempt.
  const std::shared_ptr<ConnectCancel> cancel = transport.connects().CancelOf(request.generation);
  // SayHello takes this copy by reference, so what one hello uses up is missing for the next: if
  // the first takes 3000 of 10000 ms, the second starts with 7000.
  uint32_t budget_ms = request.budget_ms;
  HelloOutcome outcome;
  for (int attempt = 1; attempt <= kMaxConnectAttempts; ++attempt) {
    outcome = SayHello(transport, request, observer, *cancel, budget_ms);
    if (outcome.stale) return;
    if (outcome.socket) {
      // Puts the entry that worked ahead for later connects, for write links only. Index 1 needs
      // no move; if entry 3 was the one that connected, 3 is passed on.
      if (outcome.index > 1 && request.direction == kWriteLink) {
        EndpointList(request.peer_name.c_str(), ConfigKey::kCurrentUser)
            .MoveConnectToFront(outcome.index);
      }
      Install(transport, request, outcome);
      return;
    }
    // A try-again code on the last permitted attempt also leaves the loop and is then handled as a
    // failure.
    const bool retry = outcome.code == kTransportReplyTryAgain && budget_ms > 0;
    if (!retry) break;
  }
  // Recorded before the command is issued, so the failure is already in the cache when the
  // transport thread gets to the install.
  transport.failures().Record(request.peer_name, outcome.code);
  Install(transport, request, outcome);
}

}  // namespace morvelta
