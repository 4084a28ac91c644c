#pragma once

// A small stand-in for the broker's stream relay, on a loopback port of its own: it reads each
// connection's "_KX_STREAMS_" hello, answers as told, and passes the bytes of every send
// connection (hello kind 0) unchanged to the receive connections (kind 1) of the same
// conference whose other user is the sender's own user (the other party of a one-to-one call,
// or a group receiver fed by its participant). Scripted: it can refuse or keep silent, stop
// reading a sender, and drop every connection.
//
// Threads: its own accept thread and one thread per connection; the calls come from the test.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/track_table.h"
#include "platform/sys/event.h"
#include "platform/sys/unique_fd.h"

namespace morvelta::testing {

class ScriptedRelay {
 public:
  enum class Reply { kTracks, kRefuse, kSilent };

  ScriptedRelay();
  ~ScriptedRelay();
  ScriptedRelay(const ScriptedRelay&) = delete;
  ScriptedRelay& operator=(const ScriptedRelay&) = delete;

  bool listening() const { return listener_.valid(); }
  uint16_t port() const { return port_; }

  // How later hellos are answered (default: all tracks).
  void SetReply(Reply mode, const TrackTable& tracks = TrackTable::All());
  // The send connections of this user are not read any more, now and after a redial.
  void StopReading(const std::string& own_user);
  // Closes every connection.
  void DropAll();

  // Every hello received (the whole handshake), in order.
  std::vector<std::vector<uint8_t>> Hellos() const;
  bool WaitForHellos(size_t count, int timeout_ms) const;
  // Connections open now.
  size_t OpenConnections() const;

 private:
  struct Connection {
    kx::UniqueFd fd;
    StreamHello hello;
  };

  void AcceptLoop();
  void Serve(int fd);
  void Forward(const Connection& from, const uint8_t* bytes, size_t count);

  kx::UniqueFd listener_;
  uint16_t port_ = 0;
  kx::Event wake_{kx::Event::Mode::kManualReset, false};
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable hello_cv_;
  Reply reply_ = Reply::kTracks;
  TrackTable reply_tracks_ = TrackTable::All();
  std::set<std::string> not_read_;
  std::vector<std::vector<uint8_t>> hellos_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace morvelta::testing
