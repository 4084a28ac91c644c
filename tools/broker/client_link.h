#pragma once

// One installed transport link of a client: its connection, the answer its hello got (which
// fixes the keep-alive form and interval on it) and a wake-up for the thread that writes on
// it.
//
// Link roles are named from the client's side, as its hello gives them: on the client's
// write link (direction 0) the broker only reads; on the client's read link (direction 1)
// the broker sends envelopes and keep-alives.
//
// Threads: created by the link's own thread; Wake, Close and the accessors from any thread.

#include <memory>

#include "platform/sys/unique_fd.h"
#include "tools/broker/hello_answer.h"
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

 private:
  std::shared_ptr<StreamConnection> connection_;
  HelloAnswer answer_;
  kx::UniqueFd wake_;
};

}  // namespace kxbroker
