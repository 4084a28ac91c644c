/*
 * Runs the work of each accepted connection on a thread of its own and limits how many run. Start
 * files an entry under a fresh id; when the work returns, Finish moves the thread object to the
 * finished list, where a later Start or StopAll joins it. One mutex guards both collections, and
 * joins happen outside it because an ending thread needs it in Finish.
 */
#include "engine/net/core/connection_handlers.h"

#include <system_error>
#include <utility>

#include "engine/net/socket/socket.h"

namespace morvelta {

ConnectionHandlers::ConnectionHandlers(size_t max_threads) : max_threads_(max_threads) {}

ConnectionHandlers::~ConnectionHandlers() { StopAll(); }

bool ConnectionHandlers::Start(std::shared_ptr<TcpSocket> socket, Work work) {
  // Called before the lock is taken, since it locks the same non-recursive mutex.
  ReapFinished();
  std::lock_guard lock(mutex_);
  if (stopping_ || running_.size() >= max_threads_ || !socket) return false;
  const uint64_t id = next_id_++;
  Entry& entry = running_[id];
  entry.socket = socket;
  try {
    // Started under the lock: the thread's Finish waits for it, so the entry holds the
    // thread object before the thread can move it out.
    entry.thread =
        std::thread([this, id, socket = std::move(socket), work = std::move(work)]() mutable {
          work(std::move(socket));
          Finish(id);
        });
  } catch (const std::system_error&) {
    // Without this the dead entry would count against the limit for good.
    running_.erase(id);
    return false;
  }
  return true;
}

size_t ConnectionHandlers::Running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void ConnectionHandlers::Finish(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return;
  // A thread cannot join itself; the next Start or StopAll does.
  finished_.push_back(std::move(it->second.thread));
  running_.erase(it);
}

void ConnectionHandlers::ReapFinished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(finished_);
  }
  for (std::thread& thread : ended) {
    if (thread.joinable()) thread.join();
  }
}

void ConnectionHandlers::StopAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Start refuses from here until the flag is cleared at the end, so no thread can slip in
    // behind the joins.
    stopping_ = true;
    for (auto& [id, entry] : running_) {
      if (auto socket = entry.socket.lock()) CloseSocketHandle(*socket);
      threads.push_back(std::move(entry.thread));
    }
    for (std::thread& thread : finished_) threads.push_back(std::move(thread));
    finished_.clear();
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  // Threads taken over above still ran Finish, which filed their moved-out, no longer joinable
  // objects; this drops them.
  ReapFinished();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

}  // namespace morvelta
