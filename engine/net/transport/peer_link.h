#pragma once

// The two links of a peer. The write link carries this engine's envelopes; a zero-length read
// stays pending on it, so that anything the peer sends or its close shows at once. The read
// link carries the peer's envelopes, read as a 16-byte fixed part and then the rest.
//
// Threads: the transport thread only (connect threads never touch a link).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/socket/tcp_socket.h"
#include "engine/net/transport/transport_constants.h"

namespace morvelta {

struct PeerLink {
  std::shared_ptr<TcpSocket> socket;
  bool connecting = false;
  // The peer opened the link to us.
  bool accepted = false;
  // The version of the handshake the peer sent on this link.
  uint8_t peer_version = 0;
  // Both 0 when the link gets no keep-alives and no dead check.
  uint16_t interval_ms = 0;
  uint32_t dead_time_ms = 0;
  uint32_t last_activity_ms = 0;

  bool up() const { return socket != nullptr; }
  // The keep-alive and dead checks apply.
  bool watched() const { return up() && peer_version > kLastSilentPeerVersion && dead_time_ms > 0; }
};

struct WriteLink : PeerLink {
  // The envelope being written (empty while a hello reply or nothing is written).
  std::vector<uint8_t> envelope;
  // Bytes of the write in progress (envelope or reply); 0 when none.
  size_t writing_bytes = 0;
};

struct ReadLink : PeerLink {
  std::array<uint8_t, kEnvelopeFixedBytes> fixed{};
  bool in_rest = false;
  size_t rest_bytes = 0;
  // The envelope being read: the fixed part, then the rest read into it.
  std::vector<uint8_t> partial;
  // Bytes of the hello reply being written on this link; 0 when none.
  size_t reply_bytes = 0;
};

}  // namespace morvelta
