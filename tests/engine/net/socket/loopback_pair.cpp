/*
 * Builds loopback sockets for the tests on a single thread. Connecting before accepting works
 * because the kernel completes the handshake in the listener's queue. Failures come back as null
 * or as a partly filled pair, so callers check the last member made.
 */
#include "loopback_pair.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace morvelta::testing {

std::unique_ptr<TcpSocket> ListenOnLoopback(int backlog) {
  auto listener = std::make_unique<TcpSocket>();
  if (!listener->Listen("127.0.0.1", 0, backlog, false)) return nullptr;
  return listener;
}

uint16_t PortOf(const Socket& socket) {
  return static_cast<uint16_t>(std::stoi(socket.LocalPort()));
}

LoopbackPair MakeLoopbackPair() {
  LoopbackPair pair;
  pair.listener = ListenOnLoopback();
  EXPECT_NE(pair.listener, nullptr);
  // EXPECT does not leave the function, so this return keeps the null listener from being
  // dereferenced below.
  if (!pair.listener) return pair;
  pair.client = std::make_unique<TcpSocket>();
  uint32_t budget_ms = 5000;
  EXPECT_TRUE(pair.client->Connect("127.0.0.1", PortOf(*pair.listener), &budget_ms, true));
  pair.server = std::make_unique<TcpSocket>();
  // Connect may have used part of the budget, so Accept gets a full one.
  budget_ms = 5000;
  EXPECT_EQ(pair.server->Accept(*pair.listener, &budget_ms, true), 1);
  return pair;
}

std::unique_ptr<TcpSocket> BindClosedPort(uint16_t* port) {
  auto socket = std::make_unique<TcpSocket>();
  if (!socket->CreateTcp()) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  // The bind asked for port 0, so the port the system picked has to be read back.
  socklen_t size = sizeof address;
  if (::getsockname(socket->GetHandle(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return nullptr;
  }
  *port = ntohs(address.sin_port);
  return socket;
}

}  // namespace morvelta::testing
