#include "engine/net/stream/stream_acceptor.h"

#include <poll.h>

#include <algorithm>
#include <mutex>

#include "engine/net/core/net_core.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/socket/budget_timer.h"
#include "engine/net/socket/socket_poll.h"
#include "engine/net/stream/channel_list.h"
#include "engine/net/stream/stream_channel_impl.h"
#include "engine/net/stream/stream_timings.h"
#include "engine/net/stream/unmatched_connections.h"
#include "platform/sys/system_clock.h"

namespace morvelta {
namespace {

// True when a channel took the hello (installed, or matched and closed).
bool Offer(const StreamHello& hello, std::shared_ptr<TcpSocket>& socket) {
  const int kind = hello.kind == kStreamHelloFromSender ? kReceiveChannelKind : kSendChannelKind;
  ChannelList& list = ChannelList::Get();
  std::lock_guard lock(list.mutex());
  for (StreamChannelImpl* channel : list.OfKindLocked(kind)) {
    if (channel->OfferLocked(hello, socket) != AcceptOutcome::kNotMatched) return true;
  }
  return false;
}

// Leaves the registry however the wait ends.
class WaitEntry {
 public:
  explicit WaitEntry(const std::shared_ptr<TcpSocket>& socket)
      : id_(UnmatchedConnections::Get().Enter(socket)) {}
  ~WaitEntry() { UnmatchedConnections::Get().Leave(id_); }
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;

 private:
  uint64_t id_;
};

}  // namespace

void StreamAcceptor(void* /*user_data*/, std::shared_ptr<TcpSocket> socket,
                    std::vector<uint8_t> handshake) {
  if (!socket) return;
  StreamHello hello;
  if (!ParseStreamHelloBody(HandshakeBody(handshake), hello)) return;
  if (Offer(hello, socket)) return;

  const StreamTimings timings = GetStreamTimings();
  const kx::Clock& clock = kx::SystemClock::Get();
  const WaitEntry entry(socket);
  uint32_t left_ms = timings.unmatched_wait_ms;
  BudgetTimer total(&left_ms, clock);
  for (;;) {
    uint32_t step_ms = std::min(timings.unmatched_recheck_ms, total.RemainingMs());
    BudgetTimer step(&step_ms, clock);
    // Anything from the peer, its close, or a cancel (a newer unmatched connection, the net
    // core's shutdown) ends the wait; the connection closes when the socket goes.
    if (PollSocket(socket->GetHandle(), POLLIN | POLLRDHUP, socket->CancelFd(), step) !=
        PollOutcome::kTimedOut) {
      return;
    }
    if (Offer(hello, socket)) return;
    if (total.Exhausted()) return;
  }
}

int RegisterStreamHandshake() {
  return NetRegisterHandshakeHandler(kStreamsHandshakeName, StreamAcceptor, nullptr, false);
}

size_t StreamUnmatchedWaitingCount() { return UnmatchedConnections::Get().Waiting(); }

}  // namespace morvelta
