#pragma once

// ScriptedBroker: a loopback listener standing in for a broker (or any peer that accepts
// transport links) in one test process. Each connection may begin with a CONNECT header
// (answered "200" once released), then brings a "_KX_TRANSPORT_" hello, which is recorded and
// answered from a script of replies. Accepted links are handed to the test as BrokerLink
// objects: the client's write link (hello direction 0) is read with ReadEnvelope, the client's
// read link (direction 1) is written with Write.
//
// Threads: an accept thread and one thread per connection; the public calls come from the
// test thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/handshake/transport_hello.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta::testing {

struct HelloAnswer {
  uint8_t version = 4;
  // At version 3 and lower the byte is a success flag (non-zero: accepted).
  uint8_t result = 0;
  uint16_t interval_ms = 2500;
  uint8_t count = 4;
};

struct SeenHello {
  TransportHello hello;
  uint8_t version = 0;
  bool after_connect = false;  // the connection began with a CONNECT header
};

class BrokerLink {
 public:
  BrokerLink(std::shared_ptr<TcpSocket> socket, SeenHello hello);

  const SeenHello& hello() const { return hello_; }
  // One whole envelope (fixed part, then the rest) within the time; false on a time-out, a
  // close or a fixed part that fails the read link's check.
  bool ReadEnvelope(std::vector<uint8_t>& out, uint32_t timeout_ms);
  bool Write(std::span<const uint8_t> bytes);
  // -1 the client closed, 0 nothing within the time, 1 a byte came.
  int AwaitByteOrClose(uint32_t timeout_ms);
  TcpSocket& socket() { return *socket_; }

 private:
  std::shared_ptr<TcpSocket> socket_;
  SeenHello hello_;
};

class ScriptedBroker {
 public:
  ScriptedBroker();
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  uint16_t port() const { return port_; }

  // The replies to the next hellos in order, then `then` for every later one.
  void Script(std::vector<HelloAnswer> first, HelloAnswer then);
  // While held, hellos are recorded but not answered, and CONNECT headers not answered.
  void Hold();
  void Release();

  size_t HelloCount() const;
  std::vector<SeenHello> Hellos() const;
  bool WaitHellos(size_t count, uint32_t timeout_ms) const;
  size_t ConnectHeaders() const;
  bool WaitConnectHeaders(size_t count, uint32_t timeout_ms) const;
  // Connections that ended without a hello.
  bool WaitClosedWithoutHello(size_t count, uint32_t timeout_ms) const;

  // The next accepted link whose hello had this direction; null after the time.
  std::unique_ptr<BrokerLink> TakeLink(uint8_t hello_direction, uint32_t timeout_ms);

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TcpSocket> socket);
  HelloAnswer NextAnswer();
  bool WaitReleased();

  TcpSocket listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool held_ = false;
  std::deque<HelloAnswer> script_;
  HelloAnswer then_;
  std::vector<SeenHello> hellos_;
  size_t connect_headers_ = 0;
  size_t closed_without_hello_ = 0;
  std::deque<std::unique_ptr<BrokerLink>> links_;
  std::vector<std::thread> connections_;
  std::vector<std::weak_ptr<TcpSocket>> open_;
  std::thread accept_thread_;
};

}  // namespace morvelta::testing
