#include "platform/sys/wait_any.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include "platform/sys/thread_queue.h"

namespace kx {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Wait sets of the engine stay far below this (the transport's is at most 62), so the
// common case needs no allocation.
constexpr size_t kInlineEntries = 72;

// Milliseconds left until the deadline, rounded up so that the wait never ends early.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // poll() takes an int: a longer wait is done in pieces.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

int WaitOn(std::span<const WaitHandle> handles, ThreadQueue* queue, uint32_t timeout_ms,
           std::span<pollfd> fds) {
  const size_t n = handles.size();
  bool any_now = false;
  for (size_t i = 0; i < n; ++i) {
    if (handles[i].event != nullptr && !handles[i].event->valid()) return kWaitFailed;
    fds[i] = pollfd{handles[i].fd, handles[i].events, 0};
    any_now = any_now || handles[i].signalled_now;
  }
  if (queue != nullptr) fds[n] = pollfd{queue->fd(), POLLIN, 0};
  const nfds_t count = n + (queue != nullptr ? 1 : 0);

  const bool infinite = timeout_ms == kInfinite;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);

  for (;;) {
    const int poll_ms = any_now ? 0 : infinite ? -1 : RemainingMs(deadline);
    const int ready = ::poll(fds.data(), count, poll_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    for (size_t i = 0; i < count; ++i) {
      if (fds[i].revents & POLLNVAL) return kWaitFailed;
    }
    for (size_t i = 0; i < n; ++i) {
      if (handles[i].signalled_now) return static_cast<int>(i);
      if (fds[i].revents == 0) continue;
      // A descriptor in error or hung up is "ready": the operation waiting on it completes
      // with that error, as an overlapped one would.
      if (handles[i].event == nullptr || handles[i].event->TryConsume()) return static_cast<int>(i);
    }
    if (queue != nullptr && fds[n].revents != 0 && queue->CheckWake()) return static_cast<int>(n);
    if (poll_ms == 0 || (!infinite && RemainingMs(deadline) == 0)) return kWaitTimeout;
    // Every ready entry was lost to another thread, the queue's wake-up was a stale one, or a
    // long wait ran its first piece: wait again with what is left.
    for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
  }
}

}  // namespace

int WaitAny(std::span<const WaitHandle> handles, ThreadQueue* queue, uint32_t timeout_ms) {
  if (handles.size() > kMaxWaitHandles) return kWaitFailed;
  const size_t count = handles.size() + 1;
  if (count <= kInlineEntries) {
    std::array<pollfd, kInlineEntries> fds;
    return WaitOn(handles, queue, timeout_ms, fds);
  }
  std::vector<pollfd> fds(count);
  return WaitOn(handles, queue, timeout_ms, fds);
}

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  if (events.size() > kMaxWaitHandles) return kWaitFailed;
  std::array<WaitHandle, kInlineEntries> inline_handles;
  std::vector<WaitHandle> heap_handles;
  std::span<WaitHandle> handles(inline_handles.data(), events.size());
  if (events.size() > inline_handles.size()) {
    heap_handles.resize(events.size());
    handles = heap_handles;
  }
  for (size_t i = 0; i < events.size(); ++i) handles[i] = WaitHandle::Of(*events[i]);
  return WaitAny(handles, nullptr, timeout_ms);
}

}  // namespace kx
