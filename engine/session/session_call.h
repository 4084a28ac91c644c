#pragma once

// SessionCall: a piece of work that another thread hands to the session thread, which owns all
// session state, with the answer the caller waits for. The work travels as the payload of a
// thread message; the session thread runs it between envelopes, so requests leave in the order
// the calls came. A call made on the session thread itself runs at once. A call that cannot be
// posted (no thread, a full queue), or whose message is freed unrun because the thread ended,
// answers the failure value it was given.
//
// Threads: Call from any thread (it blocks until the answer); RunPosted on the session thread.

#include <cstdint>
#include <functional>

#include "platform/sys/message.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

class SessionCall {
 public:
  // Runs `work` on the thread of queue `thread` (message `message`) and answers its result;
  // `failure` when it cannot run there. A work item that throws answers `failure` too.
  static int Call(kx::ThreadId thread, uint32_t message, const std::function<int()>& work,
                  int failure);

  // On the session thread: runs the work a drained message carries. False when the message
  // carries none.
  static bool RunPosted(kx::Message& message);

  // Whether the calling thread owns queue `thread`.
  static bool OnThread(kx::ThreadId thread);

  // Callers posted and waiting now, in the whole process (tests use it to know a call is
  // queued).
  static int WaitingCalls();
};

}  // namespace morvelta
