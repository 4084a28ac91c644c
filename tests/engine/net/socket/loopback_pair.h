#pragma once

// A connected TCP pair on 127.0.0.1 made through the sockets under test (Listen, Connect,
// Accept), and a loopback port where nobody listens.

#include <cstdint>
#include <memory>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta::testing {

struct LoopbackPair {
  std::unique_ptr<TcpSocket> listener;
  std::unique_ptr<TcpSocket> client;
  std::unique_ptr<TcpSocket> server;
};

// A listener on 127.0.0.1 with a port chosen by the system; null on failure.
std::unique_ptr<TcpSocket> ListenOnLoopback(int backlog = 0);
uint16_t PortOf(const Socket& socket);
// Fails the current test (and returns an incomplete pair) when any step fails.
LoopbackPair MakeLoopbackPair();

// A loopback port bound by the returned socket but not listening: connects are refused.
std::unique_ptr<TcpSocket> BindClosedPort(uint16_t* port);

}  // namespace morvelta::testing
