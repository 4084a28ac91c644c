#pragma once

// A fake proxy for the handshakes: a loopback connection whose proxy end has written a
// scripted reply before the client speaks, and which collects what the client sent once the
// client stops writing.

#include <memory>
#include <string>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta::testing {

class ScriptedProxy {
 public:
  // Fails the current test when the connection cannot be made. With end_after_reply the
  // proxy stops sending after the reply, so a client waiting for more sees the end at once.
  explicit ScriptedProxy(const std::string& reply, bool end_after_reply = true);

  TcpSocket& client() { return *client_; }
  // Ends the client's sending side and answers every byte the client sent.
  std::string TakeSent();
  // The next byte the client side can read (-1 when none arrives within a short wait).
  int NextClientByte();

 private:
  std::unique_ptr<TcpSocket> listener_;
  std::unique_ptr<TcpSocket> client_;
  std::unique_ptr<TcpSocket> proxy_;
};

std::string Bytes(std::initializer_list<int> values);

}  // namespace morvelta::testing
