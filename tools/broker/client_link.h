#pragma once

// One installed transport link of a client: its connection, the answer its hello got (which
// fixes the keep-alive form and interval on it) and a wake-up for the thread that writes on
// it.
//
// Link roles are named from the client's side, as its hello gives them: on the client's
// write link (direction 0) the broker only reads; on the client's read link (direction 1)
// the broker sends envelopes and keep-alives.
//
// Outbox items go out on the client's read link one writer at a time, in outbox order: the
// link's own thread, or a thread that has just queued for the client and finds nobody
// writing (which saves the hop to the link's thread). The write turn orders them. Such a
// thread never waits for the client: what does not go out at once stays with the link as
// its unfinished item, and the link's own thread writes the rest before anything else.
//
// Threads: created by the link's own thread; Wake, Close, the write turn and the accessors
// from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/sys/unique_fd.h"
#include "tools/broker/hello_answer.h"
#include "tools/broker/outbox_item.h"
#include "tools/broker/stream_connection.h"

namespace kxbroker {

enum class LinkRole : int { kClientWrites = 0, kClientReads = 1 };

class ClientLink {
 public:
  ClientLink(std::shared_ptr<StreamConnection> connection, const HelloAnswer& answer);
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  StreamConnection& connection() const { return *connection_; }
  const HelloAnswer& answer() const { return answer_; }

  // The descriptor the writing thread polls besides the connection.
  int wake_fd() const { return wake_.get(); }
  // Makes the writing thread look at the outbox and the settings again.
  void Wake();
  // Called by the writing thread once it has woken.
  void DrainWake();
  // Shuts the connection down: the link's thread ends and forgets the link.
  void Close();

  // Held by whoever writes outbox items on the link.
  std::mutex& write_turn() { return write_turn_; }
  // An outbox item that went out in part; `sent` bytes of it are on the wire. Only under the
  // write turn.
  struct Unfinished {
    OutboxItem item;
    size_t sent = 0;
  };
  std::optional<Unfinished>& unfinished() { return unfinished_; }
  // When something was last written on the link (outbox items or keep-alives), by any thread:
  // the keep-alive interval counts from there.
  void NoteWrite() { last_write_ns_.store(Now(), std::memory_order_relaxed); }
  std::chrono::steady_clock::time_point last_write() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_write_ns_.load(std::memory_order_relaxed)));
  }

 private:
  static int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  std::shared_ptr<StreamConnection> connection_;
  HelloAnswer answer_;
  kx::UniqueFd wake_;
  std::mutex write_turn_;
  std::optional<Unfinished> unfinished_;
  std::atomic<int64_t> last_write_ns_{Now()};
};

}  // namespace kxbroker
