#pragma once

// The broker's "_KX_STREAMS_" side, the relay of media stream connections. It checks the
// hello (version 1 or later, the engine's parser), answers at once as the stream answer says
// and, when it accepted, installs the connection for pairing (stream_pairing.h):
//   - a send connection (hello kind 0) is read frame by frame, each frame checked only for
//     its length and passed on whole and unchanged (header and payload) to the receivers it
//     feeds; nothing is ever written on it after the reply, and a paused one is not read. Key
//     requests and the first pieces of key frames passed on, and the video pieces the drop
//     switch leaves out, are noted in order for the report ("stream-events");
//   - a receive connection (kind 1) gets its queued frames written in order; what its client
//     sends (nothing, normally) is thrown away.
// Keep-alives (length 0, track 255, checksum 172) are passed on like any frame, or dropped
// when the settings say so. A refused hello gets the reply with byte 0 clear and is closed; an
// unanswered one is held open until the client gives up.
//
// Threads: Serve runs on the connection's thread (see HandshakeHandler).

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "tools/broker/broker_report.h"
#include "tools/broker/broker_settings.h"
#include "tools/broker/handshake_handler.h"
#include "tools/broker/stream_answer.h"
#include "tools/broker/stream_pairing.h"

namespace kxbroker {

class StreamSide final : public HandshakeHandler {
 public:
  StreamSide(StreamAnswers& answers, StreamPairing& pairing, BrokerReport& report,
             const BrokerSettings& settings, size_t max_connections);

  void Serve(std::shared_ptr<StreamConnection> connection, std::vector<uint8_t> handshake,
             const ConnectionInfo& info) override;

 private:
  // Reads the client's frames until the connection fails or closes.
  void ReadFrames(StreamLink& link);
  // Writes the queued frames until the connection fails or closes.
  void WriteFrames(StreamLink& link);
  // Holds an unanswered connection until its client closes it (or the hold ends).
  void HoldSilently(StreamConnection& connection);

  StreamAnswers& answers_;
  StreamPairing& pairing_;
  BrokerReport& report_;
  const BrokerSettings& settings_;
  const size_t max_connections_;
  std::atomic<size_t> active_{0};
};

}  // namespace kxbroker
