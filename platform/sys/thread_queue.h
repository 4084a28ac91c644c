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
// fd() is readable while the queue holds messages, so WaitAny can poll it. It is the read end
// of a pipe: a write to a pipe wakes its reader as one the writer hands its processor to (the
// poster is about to wait itself, as every thread of a round trip is), where an eventfd's
// wake-up leaves the reader to find a processor of its own; on a busy machine the slower tenth
// of the wake-ups took twice as long that way. A post signals it after letting go of the
// queue's lock (a woken receiver never finds the lock still held by the post that woke it), so
// fd() may also be readable for a message that was taken already: a waiter that finds it
// readable asks CheckWake, which clears such a stale wake-up, and waits again.
//
// A post may bound the payload bytes (Payload::ByteSize) the queue holds, so that a receiver
// that falls behind does not make its senders' data pile up without limit.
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
// A post that sets no bound on the queued bytes.
inline constexpr size_t kNoByteBound = SIZE_MAX;

enum class PostOutcome {
  kPosted,
  // No such queue (its thread has gone or never made one), or a queue without its pipe.
  kNoQueue,
  // The queue holds kMaxQueuedMessages, or the message would take its bytes past the bound.
  kFull,
};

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

  // False when the queue could not get its pipe; such a queue refuses every post.
  bool valid() const { return fd_.valid(); }
  ThreadId id() const { return id_; }
  int fd() const { return fd_.get(); }

  // Appends msg and takes its payload. On failure (invalid or full queue) msg is left
  // untouched, so the sender still owns the payload.
  bool Post(Message& msg) { return PostWithin(msg, kNoByteBound) == PostOutcome::kPosted; }
  // Post, refused (kFull) also when the payload bytes queued would then exceed
  // max_queued_bytes. A message that finds no bytes queued is taken whatever its size: one
  // large message still reaches a receiver that keeps up, and what waits stays bounded.
  PostOutcome PostWithin(Message& msg, size_t max_queued_bytes);

  // The oldest message, as PeekMessage does. With remove false the message and its payload
  // stay queued and out->payload is left empty.
  bool Peek(Message* out, bool remove);
  bool HasMessages() const;
  // For a waiter that found fd() readable: true when messages are queued; otherwise the stale
  // wake-up is cleared and the answer is false (wait again).
  bool CheckWake();
  size_t size() const;
  // The payload bytes queued now.
  size_t queued_bytes() const;

 private:
  struct Entry {
    Message message;
    size_t bytes = 0;  // as counted when it was posted
  };

  const ThreadId id_;
  // The pipe's read end (fd()) and write end; both or neither.
  UniqueFd fd_;
  UniqueFd signal_fd_;
  mutable std::mutex mutex_;
  std::deque<Entry> messages_;
  size_t queued_bytes_ = 0;
};

// Posts msg to the queue with id `target`. False when no such queue exists (the thread has
// gone or never made one) or it refuses the post; msg, with its payload, then stays with the
// caller.
bool PostThreadMessage(ThreadId target, Message& msg);
// The same with a bound on the bytes queued there (ThreadQueue::PostWithin), telling why a post
// failed.
PostOutcome PostThreadMessageWithin(ThreadId target, Message& msg, size_t max_queued_bytes);

}  // namespace kx
