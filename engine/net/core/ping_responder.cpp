#include "engine/net/core/ping_responder.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <string>

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/core/ping_sources.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/ping_hello.h"
#include "platform/sys/wait_any.h"

namespace morvelta {

void PingResponder(void* /*user_data*/, std::shared_ptr<TcpSocket> socket,
                   std::vector<uint8_t> hello) {
  if (!socket) return;
  const auto start = std::chrono::steady_clock::now();
  std::string name;
  if (ParsePingHelloBody(HandshakeBody(hello), name) && NetIsLocalEndpoint(name.c_str())) {
    PingSources::Get().Record(socket->PeerAddress());
  }
  uint32_t budget_ms = kPingResponderHoldMs;
  SendHandshake(*socket, hello, &budget_ms);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (elapsed.count() >= kPingResponderHoldMs) return;
  // Hold on the socket's cancel descriptor rather than sleep, so that NetShutdown can end it.
  // The hold occupies one of the few connection handler threads: once the pinging side has
  // closed (or the connection died) nobody is left to hold it for, and a caller that pings
  // before every call would otherwise fill them all within seconds, so that the call's own
  // stream connections were closed unanswered.
  const std::array<kx::WaitHandle, 2> ends = {
      kx::WaitHandle::Readiness(socket->CancelFd(), POLLIN),
      kx::WaitHandle::Readiness(socket->GetHandle(), POLLRDHUP)};
  kx::WaitAny(ends, nullptr, kPingResponderHoldMs - static_cast<uint32_t>(elapsed.count()));
}

}  // namespace morvelta
