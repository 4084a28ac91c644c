/*
 * Sets up both ends of a loopback connection in one thread and sends the whole reply before the
 * handshake under test runs, so no second thread has to play the proxy. TakeSent ends the client's
 * sending side, so call it only after the last handshake on the connection.
 */
#include "tests/engine/net/proxy/scripted_proxy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace morvelta::testing {

ScriptedProxy::ScriptedProxy(const std::string& reply, bool end_after_reply)
    : listener_(std::make_unique<TcpSocket>()),
      client_(std::make_unique<TcpSocket>()),
      proxy_(std::make_unique<TcpSocket>()) {
  EXPECT_TRUE(listener_->Listen("127.0.0.1", 0, 0, false));
  uint32_t budget_ms = 5000;
  // The kernel completes the connection from the listen queue, so this returns although Accept is
  // called only afterwards.
  EXPECT_TRUE(client_->Connect(
      "127.0.0.1", static_cast<uint16_t>(std::stoi(listener_->LocalPort())), &budget_ms, true));
  budget_ms = 5000;
  EXPECT_EQ(proxy_->Accept(*listener_, &budget_ms, true), 1);
  budget_ms = 5000;
  EXPECT_EQ(proxy_->SendAll(reply.data(), static_cast<int>(reply.size()), &budget_ms, true),
            static_cast<int>(reply.size()));
  if (end_after_reply) ::shutdown(proxy_->GetHandle(), SHUT_WR);
}

std::string ScriptedProxy::TakeSent() {
  // A half close, not a close: unread reply bytes would turn a close into a reset.
  ::shutdown(client_->GetHandle(), SHUT_WR);
  std::string sent;
  char byte = 0;
  uint32_t budget_ms = 5000;
  while (proxy_->ReceiveExact(&byte, 1, &budget_ms) == 1) sent.push_back(byte);
  return sent;
}

int ScriptedProxy::NextClientByte() {
  // Unsigned, so that a received 0xFF comes back as 255 and not as the -1 for nothing read.
  uint8_t byte = 0;
  uint32_t budget_ms = 1000;
  return client_->ReceiveExact(&byte, 1, &budget_ms) == 1 ? byte : -1;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace morvelta::testing
