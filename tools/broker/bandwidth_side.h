#pragma once

// The broker's "BANDWIDTH_TEST" side: the server end of the client's bandwidth test. Each
// control connection opens with a hello (the engine's parser; any header version) saying who
// sends, for how long, what packet size and at what interval. The broker checks it against
// its bounds (bandwidth_constants.h), answers as the bandwidth answer says (accepted, busy,
// refused with a code, not at all, after a release) with a handshake of its own whose body is
// the result byte, and on an accepting reply:
//   - direction 1 (the client sends, upward): reads frames until the client closes, counting
//     the whole frames and their bytes; a frame announcing another length than the packet
//     size cannot be followed and closes the connection;
//   - direction 0 (the broker sends, downward): writes frames of exactly the packet size on
//     track 255 (clock: ms since sending started; a fixed payload, its checksum right), one
//     per interval (packet x 1000 / interval bytes per second; back to back at interval 0),
//     for the hello's duration, then closes. A frame of another length after K good ones,
//     and silence after the reply, are there to show how the client takes them.
// Several connections are served at once, so both directions of one client run side by side;
// beyond the bound, hellos are answered busy.
//
// Threads: Serve runs on the connection's thread (see HandshakeHandler).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/broker/bandwidth_answer.h"
#include "tools/broker/bandwidth_options.h"
#include "tools/broker/bandwidth_runs.h"
#include "tools/broker/broker_report.h"
#include "tools/broker/handshake_handler.h"

namespace kxbroker {

class BandwidthSide final : public HandshakeHandler {
 public:
  BandwidthSide(BandwidthAnswers& answers, BandwidthRuns& runs, BrokerReport& report,
                const BandwidthOptions& options);

  void Serve(std::shared_ptr<StreamConnection> connection, std::vector<uint8_t> handshake,
             const ConnectionInfo& info) override;

 private:
  // Whether the hello asks for what the broker serves.
  bool WithinBounds(const morvelta::BandwidthTestHello& hello) const;
  // Sends the reply and, when it accepted, runs the packets; how the connection ended.
  const char* Answer(StreamConnection& connection, BandwidthRun& run,
                     const BandwidthDecision& decision);
  // Waits for the release of a held reply; false (with `end` set) when the connection ended
  // first.
  bool WaitForRelease(StreamConnection& connection, const BandwidthDecision& decision,
                      const char*& end);
  const char* ReadUpward(StreamConnection& connection, BandwidthRun& run);
  const char* SendDownward(StreamConnection& connection, BandwidthRun& run,
                           const BandwidthDecision& decision);

  BandwidthAnswers& answers_;
  BandwidthRuns& runs_;
  BrokerReport& report_;
  const size_t max_connections_;
  const uint32_t min_duration_ms_;
  std::atomic<size_t> active_{0};
};

}  // namespace kxbroker
