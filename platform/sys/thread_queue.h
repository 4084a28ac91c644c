#pragma once

// A thread's posted-message queue, in place of PostThreadMessage / PeekMessage.
//
// Every queue gets a process-unique ThreadId (never 0; reused only after 2^32 queues) and is
// reachable through PostThreadMessage() from construction until destruction. A thread owns at
// most one queue: ForCurrentThread() makes it on first use, AdoptForCurrentThread() hands one
// in (a worker whose id must be known before its thread runs), and the queue dies with the
// thread or on DetachCurrentThread(). Messages still queued then are freed with their
// payloads.
//
// fd() is readable exactly while the queue holds messages, so WaitAny can poll it.
//
// Thread safety: Post and PostThreadMessage from any thread, never blocking on the receiver;
// Peek and HasMessages are meant for the owning thread but are safe from any.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sys/message.h"
#include "platform/sys/unique_fd.h"

namespace kx {

using ThreadId = uint32_t;

// Windows refuses posts to a queue that holds this many messages; so do we, which also
// bounds what a stuck receiver can cost.
inline constexpr size_t kMaxQueuedMessages = 10000;

class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // The calling thread's queue, made and attached on first use.
  static ThreadQueue& ForCurrentThread();
  // The calling thread's queue, or null when it has none.
  static ThreadQueue* Current();
  // Makes `queue` the calling thread's queue, destroying the one it had.
  static void AdoptForCurrentThread(std::unique_ptr<ThreadQueue> queue);
  // Destroys the calling thread's queue now: later posts to its id fail.
  static void DetachCurrentThread();

  // False when the queue could not get its eventfd; such a queue refuses every post.
  bool valid() const { return fd_.valid(); }
  ThreadId id() const { return id_; }
  int fd() const { return fd_.get(); }

  // Appends msg and takes its payload. On failure (invalid or full queue) msg is left
  // untouched, so the sender still owns the payload.
  bool Post(Message& msg);

  // The oldest message, as PeekMessage does. With remove false the message and its payload
  // stay queued and out->payload is left empty.
  bool Peek(Message* out, bool remove);
  bool HasMessages() const;
  size_t size() const;

 private:
  const ThreadId id_;
  UniqueFd fd_;
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
};

// Posts msg to the queue with id `target`. False when no such queue exists (the thread has
// gone or never made one) or it refuses the post; msg, with its payload, then stays with the
// caller.
bool PostThreadMessage(ThreadId target, Message& msg);

}  // namespace kx
