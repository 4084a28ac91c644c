#include "engine/session/session_call.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace morvelta {
namespace {

std::atomic<int> g_waiting_calls{0};

// What the caller waits on; shared with the payload, which may outlive the wait or end first.
struct CallState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int result = 0;

  void Finish(int value) {
    std::lock_guard lock(mutex);
    if (done) return;
    result = value;
    done = true;
    finished.notify_all();
  }

  int Wait() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return done; });
    return result;
  }
};

int RunGuarded(const std::function<int()>& work, int failure) {
  try {
    return work();
  } catch (...) {
    return failure;
  }
}

class CallPayload final : public kx::Payload {
 public:
  CallPayload(std::shared_ptr<CallState> state, const std::function<int()>& work, int failure)
      : state_(std::move(state)), work_(work), failure_(failure) {}
  // Freed unrun (the queue died with its thread, or the post failed): the caller gets the
  // failure value instead of waiting forever.
  ~CallPayload() override { state_->Finish(failure_); }

  void Run() { state_->Finish(RunGuarded(work_, failure_)); }

 private:
  std::shared_ptr<CallState> state_;
  const std::function<int()>& work_;  // the caller's, alive until the caller is answered
  int failure_;
};

}  // namespace

bool SessionCall::OnThread(kx::ThreadId thread) {
  const kx::ThreadQueue* own = kx::ThreadQueue::Current();
  return thread != 0 && own != nullptr && own->id() == thread;
}

int SessionCall::Call(kx::ThreadId thread, uint32_t message, const std::function<int()>& work,
                      int failure) {
  if (thread == 0) return failure;
  if (OnThread(thread)) return RunGuarded(work, failure);
  auto state = std::make_shared<CallState>();
  {
    kx::Message posted;
    posted.msg = message;
    posted.payload = std::make_unique<CallPayload>(state, work, failure);
    // A refused post leaves the payload here; it is freed at the end of this block and
    // answers the failure value.
    g_waiting_calls.fetch_add(1);
    kx::PostThreadMessage(thread, posted);
  }
  const int result = state->Wait();
  g_waiting_calls.fetch_sub(1);
  return result;
}

int SessionCall::WaitingCalls() { return g_waiting_calls.load(); }

bool SessionCall::RunPosted(kx::Message& message) {
  auto* payload = dynamic_cast<CallPayload*>(message.payload.get());
  if (payload == nullptr) return false;
  payload->Run();
  message.payload.reset();
  return true;
}

}  // namespace morvelta
