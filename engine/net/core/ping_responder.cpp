#include "engine/net/core/ping_responder.h"

#include <array>
#include <chrono>

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core_constants.h"
#include "platform/sys/wait_any.h"

namespace morvelta {

void PingResponder(void* /*user_data*/, std::shared_ptr<TcpSocket> socket,
                   std::vector<uint8_t> hello) {
  if (!socket) return;
  const auto start = std::chrono::steady_clock::now();
  uint32_t budget_ms = kPingResponderHoldMs;
  SendHandshake(*socket, hello, &budget_ms);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (elapsed.count() >= kPingResponderHoldMs) return;
  // Hold on the socket's cancel descriptor rather than sleep, so that NetShutdown can end it.
  const std::array<kx::WaitHandle, 1> cancel = {
      kx::WaitHandle::Readiness(socket->CancelFd(), POLLIN)};
  kx::WaitAny(cancel, nullptr, kPingResponderHoldMs - static_cast<uint32_t>(elapsed.count()));
}

}  // namespace morvelta
