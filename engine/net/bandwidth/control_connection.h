#pragma once

// One control connection of a bandwidth test: connects to the server endpoint through its
// stored connect entries, sends the "BANDWIDTH_TEST" hello for one direction and reads the
// reply, asking a busy server again up to five times within the connection's budget. Every
// step is an event; a listener's false ends the test.
//
// Threads: the runner thread. The socket is watched by the test's cancel signal from the
// moment it exists, so a cancel ends a hello in progress at once.

#include <memory>

#include "engine/net/bandwidth/bandwidth_run_context.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class ControlConnection {
 public:
  // `direction`: kBwtUpward or kBwtDownward.
  ControlConnection(const BandwidthRunContext& context, int direction);

  // 0 with the accepted connection in `socket`; else 4 (no connection), 5 (refused, or no
  // hello got through) or 7 (cancelled), with nothing left open.
  int Open(std::shared_ptr<TcpSocket>& socket);

 private:
  // Connects with the search's entry index and budget; null when no entry connected.
  std::unique_ptr<TcpSocket> Connect(bool& stopped);

  const BandwidthRunContext& context_;
  const int direction_;
  uint32_t budget_ms_;
  // The entry that answered last (0 for none): the next search starts after it.
  int index_ = 0;
  // Connect attempts of this control connection, over all its searches.
  long attempts_ = 0;
};

}  // namespace morvelta
