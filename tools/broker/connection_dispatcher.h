#pragma once

// The first bytes of every connection to the broker's port: an optional CONNECT header
// addressed to the broker itself (a client that tunnels to its server, "HttpTnlMsq"), which
// the broker answers "HTTP/1.0 200 Connection established" and a blank line, then one
// handshake whose name picks the protocol. A handshake that fails its checks, an unknown name
// or a CONNECT for another port closes the connection without a word.
//
// Threads: Register before the accept loop starts; Serve on each connection's own thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tools/broker/broker_report.h"
#include "tools/broker/handshake_handler.h"
#include "tools/broker/stream_connection.h"

namespace kxbroker {

class ConnectionDispatcher {
 public:
  ConnectionDispatcher(uint16_t own_port, BrokerReport& report);

  void SetOwnPort(uint16_t port) { own_port_ = port; }
  // The handler of one handshake name (not owned); false when the name is taken.
  bool Register(std::string_view name, HandshakeHandler* handler);

  void Serve(std::shared_ptr<StreamConnection> connection);

 private:
  // Reads the rest of a CONNECT header whose first bytes are `start`, and answers it.
  bool AnswerConnect(StreamConnection& connection, std::span<const uint8_t> start,
                     SteadyTime deadline);

  uint16_t own_port_;
  BrokerReport& report_;
  std::map<std::string, HandshakeHandler*, std::less<>> handlers_;
};

}  // namespace kxbroker
