#include "platform/sys/thread_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace kx {
namespace {

// Which id names which queue. A queue is entered here by its constructor and removed by its
// destructor before its members die, so a post that finds a queue under the lock may use it.
class Registry {
 public:
  static Registry& Get() {
    // Never destroyed: threads that end during process exit may still unregister.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry();
    return *instance;
  }

  ThreadId NextId() {
    ThreadId id;
    do {
      id = next_id_.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
  }

  void Add(ThreadQueue* queue) {
    std::unique_lock lock(mutex_);
    queues_[queue->id()] = queue;
  }

  void Remove(ThreadId id) {
    std::unique_lock lock(mutex_);
    queues_.erase(id);
  }

  PostOutcome Post(ThreadId target, Message& msg, size_t max_queued_bytes) {
    std::shared_lock lock(mutex_);
    const auto it = queues_.find(target);
    if (it == queues_.end()) return PostOutcome::kNoQueue;
    return it->second->PostWithin(msg, max_queued_bytes);
  }

 private:
  std::atomic<ThreadId> next_id_{1};
  std::shared_mutex mutex_;
  std::unordered_map<ThreadId, ThreadQueue*> queues_;
};

thread_local std::unique_ptr<ThreadQueue> t_queue;

// The queue fd is kept readable while messages are queued: signalled by the post that finds
// the queue empty (after it let go of the queue mutex), drained under the mutex with the last
// message taken, or by CheckWake when a late signal found the queue emptied already.
void Signal(int fd) {
  const char one = 1;
  while (::write(fd, &one, 1) < 0 && errno == EINTR) {
  }
}

// One read takes every signal but the rarest pile-up; what it leaves is a stale wake-up that
// CheckWake clears.
void Drain(int fd) {
  char signals[64];
  while (::read(fd, signals, sizeof signals) < 0 && errno == EINTR) {
  }
}

}  // namespace

ThreadQueue::ThreadQueue() : id_(Registry::Get().NextId()) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  fd_.reset(ends[0]);
  signal_fd_.reset(ends[1]);
  Registry::Get().Add(this);
}

ThreadQueue::~ThreadQueue() {
  if (fd_) Registry::Get().Remove(id_);
}

ThreadQueue& ThreadQueue::ForCurrentThread() {
  if (!t_queue) t_queue = std::make_unique<ThreadQueue>();
  return *t_queue;
}

ThreadQueue* ThreadQueue::Current() { return t_queue.get(); }

void ThreadQueue::AdoptForCurrentThread(std::unique_ptr<ThreadQueue> queue) {
  t_queue = std::move(queue);
}

void ThreadQueue::DetachCurrentThread() { t_queue.reset(); }

PostOutcome ThreadQueue::PostWithin(Message& msg, size_t max_queued_bytes) {
  if (!fd_) return PostOutcome::kNoQueue;
  const size_t bytes = msg.payload ? msg.payload->ByteSize() : 0;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (messages_.size() >= kMaxQueuedMessages) return PostOutcome::kFull;
    if (queued_bytes_ > 0 &&
        (bytes > max_queued_bytes || queued_bytes_ > max_queued_bytes - bytes)) {
      return PostOutcome::kFull;
    }
    messages_.push_back(Entry{std::move(msg), bytes});
    queued_bytes_ += bytes;
    first = messages_.size() == 1;
  }
  if (first) Signal(signal_fd_.get());
  return PostOutcome::kPosted;
}

bool ThreadQueue::Peek(Message* out, bool remove) {
  // The message that `out` held is freed outside the lock: a payload's destructor may post.
  Message taken;
  {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return false;
    Message& front = messages_.front().message;
    if (remove) {
      taken = std::move(front);
      queued_bytes_ -= messages_.front().bytes;
      messages_.pop_front();
      if (messages_.empty()) Drain(fd_.get());
    } else {
      taken.msg = front.msg;
      taken.wparam = front.wparam;
      taken.lparam = front.lparam;
    }
  }
  std::swap(*out, taken);
  return true;
}

bool ThreadQueue::HasMessages() const {
  std::lock_guard lock(mutex_);
  return !messages_.empty();
}

bool ThreadQueue::CheckWake() {
  std::lock_guard lock(mutex_);
  if (!messages_.empty()) return true;
  // A post signals after it let go of the mutex; one whose message was taken before its
  // signal came left the fd readable. A post still to come signals after this.
  Drain(fd_.get());
  return false;
}

size_t ThreadQueue::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

size_t ThreadQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

bool PostThreadMessage(ThreadId target, Message& msg) {
  return Registry::Get().Post(target, msg, kNoByteBound) == PostOutcome::kPosted;
}

PostOutcome PostThreadMessageWithin(ThreadId target, Message& msg, size_t max_queued_bytes) {
  return Registry::Get().Post(target, msg, max_queued_bytes);
}

}  // namespace kx
