#pragma once

// A datagram socket. A write sends the whole buffer as one datagram (a gathered stream
// frame, header and payload, goes out as one). A read receives the next datagram into a
// 65536-byte buffer and serves it in pieces of the wanted size, the later pieces without
// new I/O; so a frame is read as its header and then its payload.
// Threads: as Socket.

#include "engine/net/socket/socket.h"
#include "platform/sys/system_clock.h"

namespace morvelta {

class UdpSocket final : public Socket {
 public:
  explicit UdpSocket(const kx::Clock& clock = kx::SystemClock::Get());

  int WaitWrite(uint32_t* budget_ms) override;
  bool StartReadOwn(int length) override;
  bool StartReadInto(void* buffer, int length) override;
  // A datagram holding fewer bytes than wanted fails (-1) unless allow_partial is set.
  int WaitRead(uint32_t* budget_ms, std::unique_ptr<uint8_t[]>* out, bool allow_partial) override;

 private:
  bool StartRead(uint8_t* destination, int length, bool own);
  // 1 a datagram is held, kSocketPending none within the budget, kSocketFailed on an error
  // (the read is over).
  int ReceiveDatagram(BudgetTimer& timer);
};

}  // namespace morvelta
