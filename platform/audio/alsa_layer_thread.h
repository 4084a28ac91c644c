#pragma once

// AlsaLayerThread: the thread that alone uses an ALSA stream's PCM, with the handshake through
// which the stream's owner hands it one command at a time and waits for it to be carried out.
// The stream keeps its state under mutex() and wakes the thread through cv() when it queues
// data; the thread releases the lock around every PCM call (WithoutLock).
//
// Threads: Ask from the owner's threads (one command at a time, later askers wait their turn);
// pending, Finish and the body given to Start on the layer thread, with the lock held.

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kx {

// Runs `call` with `lock` released and takes the lock back before answering.
template <class Call>
auto WithoutLock(std::unique_lock<std::mutex>& lock, Call&& call) {
  lock.unlock();
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
  } relock{lock};
  return std::forward<Call>(call)();
}

// `Command` is an enumeration whose value kNone means "no command".
template <class Command>
class AlsaLayerThread {
 public:
  AlsaLayerThread() = default;
  AlsaLayerThread(const AlsaLayerThread&) = delete;
  AlsaLayerThread& operator=(const AlsaLayerThread&) = delete;
  ~AlsaLayerThread() { Join(); }

  std::mutex& mutex() { return mutex_; }
  std::condition_variable& cv() { return cv_; }
  bool running() const { return thread_.joinable(); }

  // Starts `body` on the layer thread; false when the thread could not start.
  template <class Body>
  bool Start(Body&& body) {
    try {
      thread_ = std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Hands `command` to the layer thread and waits until it has been carried out. Answers with
  // the lock still held, so that the caller reads what the command left; the lock is not held
  // when there is no layer thread.
  std::unique_lock<std::mutex> Ask(Command command) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      lock.unlock();
      return lock;
    }
    cv_.wait(lock, [&] { return command_ == Command::kNone; });
    command_ = command;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    return lock;
  }

  // Layer thread, lock held: the command waiting to be carried out (kNone when none).
  Command pending() const { return done_ ? Command::kNone : command_; }

  // Layer thread, lock held: marks the pending command carried out and wakes its asker.
  void Finish() {
    done_ = true;
    command_ = Command::kNone;
    cv_.notify_all();
  }

  // Waits for the layer thread to return (its body must have been told to).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Command command_ = Command::kNone;
  bool done_ = true;
  std::thread thread_;
};

}  // namespace kx
