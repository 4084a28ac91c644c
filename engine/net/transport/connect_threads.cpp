/*
 * Runs connect work on threads of its own and ties it to a generation number that Advance raises.
 * A thread starts in the running list, moves itself to the finished list through Finish, and is
 * joined later by another call, since it cannot join itself. One mutex covers the lists, the
 * cancel object and changes of the generation.
 */
#include "engine/net/transport/connect_threads.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace morvelta {

ConnectThreads::~ConnectThreads() { JoinAll(); }

uint64_t ConnectThreads::Advance() {
  uint64_t next = 0;
  {
    std::lock_guard lock(mutex_);
    // The number changes under the same lock that EnterHandshake takes, so a socket is either
    // registered in time to be closed below or refused for its old generation.
    next = generation_.load(std::memory_order_relaxed) + 1;
    generation_.store(next, std::memory_order_release);
    cancel_->Cancel();
    // Threads of the old generation keep their cancelled object through the shared pointer, while
    // new ones get a fresh one.
    cancel_ = std::make_shared<ConnectCancel>();
    for (auto& [token, weak] : in_handshake_) {
      if (const std::shared_ptr<TcpSocket> socket = weak.lock()) CloseSocketHandle(*socket);
    }
  }
  // Must stay outside the block above: ReapFinished takes the same mutex, which is not recursive.
  ReapFinished();
  return next;
}

bool ConnectThreads::Start(std::function<void()> work) {
  ReapFinished();
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  try {
    // The thread cannot finish before it is entered: Finish takes the lock held here.
    running_.emplace(id, std::thread([this, id, work = std::move(work)] {
                       work();
                       Finish(id);
                     }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

size_t ConnectThreads::Running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

bool ConnectThreads::WaitIdle(uint32_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  // Idle means that no work is left in the running list; an ended thread may still be waiting to
  // be joined.
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return running_.empty(); });
}

void ConnectThreads::Finish(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  // JoinAll may have taken the thread out of the list already; it then joins the thread itself.
  if (it == running_.end()) return;
  finished_.push_back(std::move(it->second));
  running_.erase(it);
  if (running_.empty()) idle_.notify_all();
}

void ConnectThreads::ReapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(finished_);
  }
  // Joined without the lock, because a thread listed here may still be inside Finish holding it.
  for (std::thread& thread : done) {
    if (thread.joinable()) thread.join();
  }
}

std::shared_ptr<ConnectCancel> ConnectThreads::CancelOf(uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_.load(std::memory_order_relaxed)) return cancel_;
  auto over = std::make_shared<ConnectCancel>();
  over->Cancel();
  return over;
}

bool ConnectThreads::EnterHandshake(const std::shared_ptr<TcpSocket>& socket, uint64_t generation,
                                    uint64_t& token) {
  std::lock_guard lock(mutex_);
  if (generation != generation_.load(std::memory_order_relaxed)) return false;
  token = next_id_++;
  in_handshake_.emplace(token, socket);
  return true;
}

void ConnectThreads::LeaveHandshake(uint64_t token) {
  std::lock_guard lock(mutex_);
  in_handshake_.erase(token);
}

void ConnectThreads::JoinAll() {
  // Repeats until a pass finds nothing running, as Start may add threads while the earlier ones
  // are joined.
  for (;;) {
    std::map<uint64_t, std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(running_);
    }
    ReapFinished();
    if (running.empty()) return;
    for (auto& [id, thread] : running) {
      if (thread.joinable()) thread.join();
    }
  }
}

}  // namespace morvelta
