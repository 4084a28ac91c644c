#pragma once

// One installed stream connection of the relay: the connection, the hello it opened with
// (its identity), and a wake-up for its own thread. A send link (hello kind 0) is read frame
// by frame and may be paused; a receive link (kind 1) has a queue of whole frames that its
// thread writes out, bounded in bytes.
//
// Frames are shared between the queues of all receivers they go to and never changed.
//
// Threads: made by the connection's own thread; every call from any thread (the queue and the
// counts under one lock of the link's own; Wake and Close never block).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/net/handshake/stream_hello.h"
#include "platform/sys/unique_fd.h"
#include "tools/broker/stream_connection.h"

namespace kxbroker {

// A whole frame as it came: the 8-byte header and the payload.
using StreamFrame = std::shared_ptr<const std::vector<uint8_t>>;

struct StreamLinkCounts {
  // Read from a send link, written to a receive link.
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t keepalives = 0;
  // Waiting on a receive link.
  size_t queued_frames = 0;
  size_t queued_bytes = 0;
};

class StreamLink {
 public:
  StreamLink(uint64_t id, std::shared_ptr<StreamConnection> connection,
             morvelta::StreamHello hello);
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  uint64_t id() const { return id_; }
  const morvelta::StreamHello& hello() const { return hello_; }
  bool sends() const { return hello_.kind == morvelta::kStreamHelloFromSender; }
  StreamConnection& connection() const { return *connection_; }
  // Same kind, conference, users and endpoint: a client that dialled again.
  bool SameIdentity(const StreamLink& other) const;

  int wake_fd() const { return wake_.get(); }
  void Wake();
  void DrainWake();
  // Shuts the connection down: the link's thread ends and forgets the link.
  void Close();

  // A paused send link is not read (its client's writes back up).
  void SetPaused(bool paused);
  bool paused() const { return paused_.load(std::memory_order_acquire); }

  // Queues `frame` for a receive link; false (nothing queued) when the queue would hold more
  // than `limit_bytes`.
  bool Enqueue(StreamFrame frame, size_t limit_bytes);
  // The oldest queued frame, or null.
  StreamFrame Pop();
  // One frame read (send link) or written (receive link).
  void CountFrame(size_t bytes, bool keepalive);
  StreamLinkCounts Counts() const;

 private:
  const uint64_t id_;
  const std::shared_ptr<StreamConnection> connection_;
  const morvelta::StreamHello hello_;
  kx::UniqueFd wake_;
  std::atomic<bool> paused_{false};

  mutable std::mutex mutex_;
  std::deque<StreamFrame> queue_;
  StreamLinkCounts counts_;
};

}  // namespace kxbroker
