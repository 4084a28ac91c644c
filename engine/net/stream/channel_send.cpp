// StreamChannelImpl: Send, and the waiting and time-out accounting it shares with Receive.

#include <span>

#include "engine/core/wire/byte_writer.h"
#include "engine/net/stream/stream_channel_impl.h"
#include "engine/net/stream/stream_frame_header.h"
#include "engine/net/stream/stream_timings.h"

namespace morvelta {

bool StreamChannelImpl::WaitConnectedAndLock(CallBudget& budget, std::timed_mutex& mutex,
                                             Lock& lock) {
  // The flag spares the sender and the receive thread a system call per frame while connected.
  if (!connected_flag_.load(std::memory_order_acquire) && !budget.Wait(connected_)) return false;
  lock = Lock(mutex, std::defer_lock);
  return budget.Lock(lock);
}

int StreamChannelImpl::Conclude(int answer, uint64_t given, uint64_t generation,
                                std::atomic<uint64_t>& accumulated, Lock& write, Lock& read) {
  if (answer != kSocketPending) {
    accumulated.store(0);
    return answer;
  }
  const uint64_t sum = accumulated.fetch_add(given) + given;
  if (sum < timeout_ms_.load()) return kSocketPending;
  // Time-outs as long as the channel's time-out: the peer is as good as gone.
  CompleteBoth(write, read);
  if (Generation() == generation) ResetLocked();
  accumulated.store(timeout_ms_.load());
  return kSocketFailed;
}

int StreamChannelImpl::WriteFrame(const uint8_t* payload, int length, uint8_t track,
                                  uint32_t* budget_ms, bool* drained) {
  Socket& socket = *socket_;
  *drained = false;
  if (!tracks_.Has(track)) return -3;
  if (socket.GetKind() == kSocketKindUdp &&
      static_cast<size_t>(length) + kStreamFrameHeaderBytes > kMaxDatagramPayloadBytes) {
    return kFrameTooLarge;
  }
  if (socket.IsWriting()) {
    const bool had_to_wait = socket.IsWritePending();
    const int written = socket.WaitWrite(budget_ms);
    if (written == kSocketPending) return kSocketPending;
    if (written != send_frame_bytes_) return kSocketFailed;
    *drained = had_to_wait;
  }
  // The first frame after a reset takes the whole tick count.
  const uint32_t now_ms = clock_.NowMs();
  send_clock_ms_ += kx::ElapsedMs(now_ms, last_send_tick_ms_);
  last_send_tick_ms_ = now_ms;
  const std::span<const uint8_t> bytes(payload, static_cast<size_t>(length));
  StreamFrameHeader header;
  StreamFrameHeader::ForPayload(bytes, send_clock_ms_, track, header);
  ByteWriter writer{std::span<uint8_t>(send_header_)};
  WriteStreamFrameHeader(header, writer);
  const WritePiece pieces[] = {
      {static_cast<uint32_t>(kStreamFrameHeaderBytes), send_header_.data()},
      {static_cast<uint32_t>(length), payload}};
  // One gathered write, so that the frame leaves as one datagram, or in one piece on TCP.
  if (!socket.GatherWrite(pieces)) return kSocketFailed;
  send_frame_bytes_ = length + static_cast<int>(kStreamFrameHeaderBytes);
  return length;
}

int StreamChannelImpl::Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) {
  if (length < 0 || static_cast<size_t>(length) > kMaxStreamPayloadBytes ||
      (payload == nullptr && length > 0)) {
    return kSocketFailed;
  }
  CallBudget budget(budget_ms, clock_);
  const uint64_t given = budget.given();
  const uint64_t generation = Generation();
  const auto* bytes = static_cast<const uint8_t*>(payload);
  Lock write;
  Lock read;
  for (;;) {
    if (!WaitConnectedAndLock(budget, write_mutex_, write)) {
      return Conclude(kSocketPending, given, generation, send_timeouts_ms_, write, read);
    }
    const int state = State();
    if (!socket_) {
      if (state != kStreamStateAccepting && state != kStreamStateConnecting) {
        return Conclude(kSocketFailed, given, generation, send_timeouts_ms_, write, read);
      }
      // Waiting for a connection: the connected event must say so.
      read = Lock(read_mutex_);
      if (!socket_) SetConnectedLocked(false);
      read.unlock();
      write.unlock();
      continue;
    }
    bool drained = false;
    const int result = WriteFrame(bytes, length, track, budget.left(), &drained);
    if (drained) send_stalled_ = false;
    if (result == kFrameTooLarge) {
      return Conclude(kSocketFailed, given, generation, send_timeouts_ms_, write, read);
    }
    if (result >= 0 || result == -3) {
      if (send_stalled_) return result;
      return Conclude(result, given, generation, send_timeouts_ms_, write, read);
    }
    if (result == kSocketPending) {
      budget.Expire();
      // A peer that has not read for this long is replaced: dialled again, or awaited anew.
      if ((state == kStreamStateAccepting || state == kStreamStateConnecting) &&
          send_timeouts_ms_.load() + given >= GetStreamTimings().replace_after_ms) {
        read = Lock(read_mutex_);
        ReplaceConnectionLocked();
        send_stalled_ = true;
        read.unlock();
      }
      return Conclude(kSocketPending, given, generation, send_timeouts_ms_, write, read);
    }
    // The connection failed: replaced within states 1 and 2, where the wait goes on.
    read = Lock(read_mutex_);
    ReplaceConnectionLocked();
    read.unlock();
    if (State() != kStreamStateAccepting && State() != kStreamStateConnecting) {
      return Conclude(kSocketFailed, given, generation, send_timeouts_ms_, write, read);
    }
    write.unlock();
  }
}

}  // namespace morvelta
