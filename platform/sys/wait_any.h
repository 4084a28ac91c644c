#pragma once

// The one wait of the platform layer, in place of WaitForMultipleObjects and
// MsgWaitForMultipleObjects: poll() over events, socket readiness and the calling thread's
// message queue.
//
// Priority is the Windows one: the lowest ready index wins, and the queue (reported as
// handles.size()) only when no handle is ready. Only the reported auto-reset event is
// consumed; one that poll() found ready but another thread took first is not reported, and
// the wait goes on for the time that is left (monotonic clock). The queue is reported only
// when it holds a message: a stale wake-up of its descriptor is cleared and waited past.

#include <cstdint>
#include <span>

#include "platform/sys/event.h"
#include "platform/sys/wait_handle.h"

namespace kx {

class ThreadQueue;

inline constexpr int kWaitTimeout = -1;
// A descriptor in the set is not open (an Event destroyed under the wait, a closed socket),
// poll() failed, or the set is larger than kMaxWaitHandles.
inline constexpr int kWaitFailed = -2;
inline constexpr size_t kMaxWaitHandles = 1024;

// Returns the index of the ready entry, handles.size() when only `queue` has messages
// (queue may be null), kWaitTimeout or kWaitFailed.
int WaitAny(std::span<const WaitHandle> handles, ThreadQueue* queue, uint32_t timeout_ms);

// WaitForMultipleObjects over events only (bAll = FALSE).
int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);

}  // namespace kx
