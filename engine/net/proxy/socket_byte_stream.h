#pragma once

// A ByteStream over a connected socket's blocking helpers. Threads: as the socket.

#include "engine/net/proxy/byte_stream.h"
#include "engine/net/socket/socket.h"

namespace morvelta {

class SocketByteStream final : public ByteStream {
 public:
  explicit SocketByteStream(Socket& socket) : socket_(socket) {}

  int SendAll(const void* data, int length, uint32_t* budget_ms) override {
    return socket_.SendAll(data, length, budget_ms, true);
  }
  int ReceiveExact(void* data, int length, uint32_t* budget_ms) override {
    return socket_.ReceiveExact(data, length, budget_ms);
  }

 private:
  Socket& socket_;
};

}  // namespace morvelta
