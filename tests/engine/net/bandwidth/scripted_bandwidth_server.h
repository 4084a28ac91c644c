#pragma once

// A loopback bandwidth-test server for the tests, scripted per case: it reads each control
// connection's "BANDWIDTH_TEST" hello with the engine's codecs and then accepts, answers busy
// for the first hellos, refuses with a code, never answers, sends a frame of the wrong length
// after some good ones, or falls silent after accepting. Accepted upward connections are read
// until the client closes; downward ones get frames of exactly the packet size on track 255,
// paced to one per interval, for the hello's duration, then the server closes.
//
// Threads: Start, Stop and the readers from the test's thread; an accept thread and one thread
// per connection, all joined by Stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta::testing {

struct BandwidthScript {
  // Answer busy (1) to this many hellos first.
  int busy_first = 0;
  // When 0 or above: the answer to every hello after the busy ones (instead of 0, accepted).
  int refuse_code = -1;
  // Read the hello and never answer.
  bool no_reply = false;
  // Downward: after this many good frames send one announcing another length, then hold
  // the connection without sending.
  int wrong_length_after = -1;
  // Accept, then send nothing and hold the connection until the client closes.
  bool silent_after_reply = false;
  // Runs just before each reply is sent (a test moves its clock here).
  std::function<void()> before_reply;
};

// What one accepted control connection saw.
struct ServedConnection {
  BandwidthTestHello hello;
  uint8_t reply = 0;
  // Upward: frame bytes read (headers included); downward: frame bytes sent.
  uint64_t bytes = 0;
  uint64_t frames = 0;
  // Upward: every frame had the packet size, track 255 and the payload's checksum.
  bool frames_sound = true;
  std::chrono::steady_clock::time_point first_frame{};
  std::chrono::steady_clock::time_point last_frame{};
};

class ScriptedBandwidthServer {
 public:
  explicit ScriptedBandwidthServer(BandwidthScript script = {});
  ~ScriptedBandwidthServer();
  ScriptedBandwidthServer(const ScriptedBandwidthServer&) = delete;
  ScriptedBandwidthServer& operator=(const ScriptedBandwidthServer&) = delete;

  // Listens on 127.0.0.1 on a port the system chooses.
  bool Start();
  // Closes the listener and every connection and joins every thread.
  void Stop();
  uint16_t port() const { return port_; }

  int hellos() const { return hellos_.load(); }
  // The most control connections that had sent their hello and were open at once.
  int max_open_connections() const { return max_open_.load(); }
  // Waits until `count` connections with a hello have ended on the server; false on time-out.
  bool WaitForEnded(size_t count, std::chrono::milliseconds timeout);
  // Waits until at least `accepted` connections have been accepted and every accepted one,
  // with a hello or without, has ended (the client closed it); false on time-out.
  bool WaitForAllClosed(size_t accepted, std::chrono::milliseconds timeout);
  // The connections that have ended, in the order they ended.
  std::vector<ServedConnection> Ended() const;

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TcpSocket> socket);
  void ReadUpward(TcpSocket& socket, ServedConnection& served);
  void SendDownward(TcpSocket& socket, ServedConnection& served);
  // Blocks until the client closes (or Stop).
  static void HoldUntilClosed(TcpSocket& socket);

  const BandwidthScript script_;
  TcpSocket listener_;
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<int> hellos_{0};
  std::atomic<int> open_{0};
  std::atomic<int> max_open_{0};

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::vector<std::shared_ptr<TcpSocket>> sockets_;
  std::vector<std::thread> threads_;
  std::vector<ServedConnection> ended_;
  size_t accepted_ = 0;
  size_t closed_ = 0;
  bool stopping_ = false;
};

}  // namespace morvelta::testing
