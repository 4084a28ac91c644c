#pragma once

// A protocol the broker speaks after the handshake header: one per handshake name
// ("_KX_TRANSPORT_", "_KX_STREAMS_" and "BANDWIDTH_TEST").
//
// Threads: Serve runs on the connection's own thread and may keep it for as long as the
// connection lives; several connections are served at once.

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/broker/stream_connection.h"

namespace kxbroker {

struct ConnectionInfo {
  // The connection began with a CONNECT header that the broker answered itself.
  bool through_connect = false;
};

class HandshakeHandler {
 public:
  virtual ~HandshakeHandler() = default;
  // `handshake` is the checked header and body. The connection closes when the last owner
  // lets it go.
  virtual void Serve(std::shared_ptr<StreamConnection> connection, std::vector<uint8_t> handshake,
                     const ConnectionInfo& info) = 0;
};

}  // namespace kxbroker
