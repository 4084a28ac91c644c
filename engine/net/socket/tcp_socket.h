#pragma once

// A stream socket: overlapped reads that fill the requested length (or end at the first
// bytes with allow_partial), writes that may go out in several pieces, and Accept.
// Threads: as Socket.

#include "engine/net/socket/socket.h"
#include "platform/sys/system_clock.h"

namespace morvelta {

class TcpSocket final : public Socket {
 public:
  explicit TcpSocket(const kx::Clock& clock = kx::SystemClock::Get());

  int WaitWrite(uint32_t* budget_ms) override;
  bool StartReadOwn(int length) override;
  bool StartReadInto(void* buffer, int length) override;
  int WaitRead(uint32_t* budget_ms, std::unique_ptr<uint8_t[]>* out, bool allow_partial) override;

  // Accepts one connection of a listening socket into this one (which must hold none):
  // 1 accepted, -2 nothing within the budget, -1 error (errno in LastReadError()).
  int Accept(Socket& listener, uint32_t* budget_ms, bool tune);

 private:
  bool StartRead(uint8_t* destination, int length, bool own);
  int FinishRead(std::unique_ptr<uint8_t[]>* out);
};

}  // namespace morvelta
