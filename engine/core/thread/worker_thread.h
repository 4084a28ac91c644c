#pragma once

// Base of every long-running engine thread (session, playout, send, receive, encoder,
// capture): one start, stop and done protocol, so that any owner stops any worker the same
// way.
//
// Run() loops until it finds the stop event signalled (polled, or in its own WaitAny), does
// its clean-up and sets the done event as its last action. Both events are auto-reset: one
// Stop() consumes exactly one done signal.
//
// Each started thread has a message queue (kx::ThreadQueue) made by Start() before the
// thread exists, so thread_id() is known, and posts to it are kept, as soon as Start()
// returns. Inside Run() it is kx::ThreadQueue::Current(). It dies when Run() returns; posts
// to the id then fail.
//
// Threads: Start, Stop and StopAndJoin belong to the owner's thread, never the worker's own.
// The events may be used from any thread. A derived class must call StopAndJoin() in its own
// destructor: by the time this base destructor runs, the derived part that Run() uses is
// gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

class WorkerThread {
 public:
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // 0 when the thread runs; -1 when none could be made, or when a thread is still held
  // (started and not yet joined): that one is neither leaked nor killed.
  int Start();

  // Asks the thread to end and waits without limit until Run() has set the done event.
  // Returns at once when no thread is held, or (a programming error, asserted in debug
  // builds) when called from the worker itself, which would wait for itself.
  void Stop();

  // Stop, then join and forget the thread. Nothing when no thread is held.
  void StopAndJoin();

  kx::Event& stop_event() { return stop_; }
  kx::Event& done_event() { return done_; }

  bool has_thread() const { return thread_.joinable(); }
  // The id of the started thread's queue, for kx::PostThreadMessage; 0 when no thread is held.
  kx::ThreadId thread_id() const { return thread_id_.load(std::memory_order_acquire); }
  // What the last Run() returned; read it after StopAndJoin().
  uint32_t exit_code() const { return exit_code_.load(std::memory_order_acquire); }

 protected:
  WorkerThread();

  // The thread's body; `param` is this object.
  virtual uint32_t Run(void* param) = 0;

 private:
  void StartRoutine(std::unique_ptr<kx::ThreadQueue> queue);
  bool OnOwnThread() const;

  kx::Event stop_{kx::Event::Mode::kAutoReset, false};
  kx::Event done_{kx::Event::Mode::kAutoReset, false};
  std::thread thread_;
  std::atomic<std::thread::id> native_id_{};
  std::atomic<kx::ThreadId> thread_id_{0};
  std::atomic<uint32_t> exit_code_{0};
};

}  // namespace morvelta
