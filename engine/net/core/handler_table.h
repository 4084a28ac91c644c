#pragma once

// HandlerTable: the handshake handlers by name (1 .. 15 characters, matched exactly and
// case-sensitively), each a callback with its user data.
//
// Threads: none of its own; the net core guards it with the net lock.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

// Called on the connection's handler thread, without any net-core lock, with the accepted
// socket and the received handshake (header and body); from the call on it owns both. The
// core keeps a weak reference to the socket only to cancel it at NetShutdown, which waits for
// the callback to return: a callback must end once its socket is cancelled.
using HandshakeCallback = void (*)(void* user_data, std::shared_ptr<TcpSocket> socket,
                                   std::vector<uint8_t> handshake);

struct HandshakeHandler {
  std::string name;
  HandshakeCallback callback = nullptr;
  void* user_data = nullptr;
};

class HandlerTable {
 public:
  // The number of handlers after the call, or -1: an invalid name or a missing callback, or
  // a name registered already with another callback or user data.
  int Register(std::string_view name, HandshakeCallback callback, void* user_data);

  std::optional<HandshakeHandler> Find(std::string_view name) const;
  size_t size() const { return handlers_.size(); }
  bool empty() const { return handlers_.empty(); }
  void Clear() { handlers_.clear(); }

 private:
  std::vector<HandshakeHandler> handlers_;
};

}  // namespace morvelta
