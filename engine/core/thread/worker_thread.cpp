#include "engine/core/thread/worker_thread.h"

#include <cassert>
#include <system_error>
#include <utility>

namespace morvelta {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
  // Owners join before they delete; this only keeps a forgotten thread from ending the
  // process in std::thread's destructor.
  if (thread_.joinable() && !OnOwnThread()) {
    stop_.Set();
    thread_.join();
  } else if (thread_.joinable()) {
    thread_.detach();
  }
}

int WorkerThread::Start() {
  if (thread_.joinable()) return -1;
  if (!stop_.valid() || !done_.valid()) return -1;
  stop_.Reset();
  done_.Reset();
  auto queue = std::make_unique<kx::ThreadQueue>();
  if (!queue->valid()) return -1;
  // Known before Run() begins, so that Run() may hand its own id out.
  thread_id_.store(queue->id(), std::memory_order_release);
  try {
    thread_ = std::thread(&WorkerThread::StartRoutine, this, std::move(queue));
  } catch (const std::system_error&) {
    thread_id_.store(0, std::memory_order_release);
    return -1;
  }
  native_id_.store(thread_.get_id(), std::memory_order_release);
  return 0;
}

void WorkerThread::StartRoutine(std::unique_ptr<kx::ThreadQueue> queue) {
  // Also stored by Start(), but Run() may begin before Start() gets there.
  native_id_.store(std::this_thread::get_id(), std::memory_order_release);
  kx::ThreadQueue::AdoptForCurrentThread(std::move(queue));
  exit_code_.store(Run(this), std::memory_order_release);
  kx::ThreadQueue::DetachCurrentThread();
}

bool WorkerThread::OnOwnThread() const {
  return native_id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void WorkerThread::Stop() {
  if (OnOwnThread()) {
    assert(!"WorkerThread::Stop called from the worker's own thread");
    return;
  }
  if (!thread_.joinable()) return;
  stop_.Set();
  done_.Wait(kx::kInfinite);
}

void WorkerThread::StopAndJoin() {
  if (OnOwnThread()) {
    assert(!"WorkerThread::StopAndJoin called from the worker's own thread");
    return;
  }
  if (!thread_.joinable()) return;
  Stop();
  thread_.join();
  native_id_.store(std::thread::id(), std::memory_order_release);
  thread_id_.store(0, std::memory_order_release);
}

}  // namespace morvelta
