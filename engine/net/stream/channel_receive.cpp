// StreamChannelImpl: Receive. A frame is read as its 8-byte header into a fixed buffer and then
// its payload into one allocation of exactly its length; over direct UDP both come from one
// datagram.

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/core/wire/byte_reader.h"
#include "engine/net/stream/stream_channel_impl.h"
#include "engine/net/stream/stream_frame_header.h"
#include "engine/net/stream/stream_timings.h"

namespace morvelta {

int StreamChannelImpl::StartHeaderRead() {
  phase_ = Phase::kHeader;
  payload_bytes_ = 0;
  Socket& socket = *socket_;
  if (!socket.StartReadInto(receive_header_.data(), static_cast<int>(kStreamFrameHeaderBytes))) {
    return kSocketFailed;
  }
  // A datagram carries one frame: bytes left over after it mean it was not one.
  if (socket.GetKind() == kSocketKindUdp && socket.GetReadEvent().signalled_now) {
    return kDamagedFrame;
  }
  return 0;
}

int StreamChannelImpl::ReadFrame(uint8_t* buffer, int size, uint8_t* track, uint32_t* budget_ms) {
  Socket& socket = *socket_;
  if (!socket.IsReading()) {
    const int started = StartHeaderRead();
    if (started != 0) return started;
  }
  for (;;) {
    std::unique_ptr<uint8_t[]> payload;
    const int count =
        socket.WaitRead(budget_ms, phase_ == Phase::kPayload ? &payload : nullptr, false);
    if (count == kSocketPending) return kSocketPending;
    if (count < 0) return kSocketFailed;

    StreamFrameHeader header;
    ByteReader reader{std::span<const uint8_t>(receive_header_)};
    if (!ReadStreamFrameHeader(reader, header)) return kDamagedFrame;  // a length above 65,500
    if (phase_ == Phase::kHeader) {
      if (!header.IsKeepAlive()) {
        if (!socket.StartReadOwn(header.payload_length)) return kSocketFailed;
        phase_ = Phase::kPayload;
        payload_bytes_ = header.payload_length;
        continue;
      }
      if (header.IsDamagedKeepAlive()) return kDamagedFrame;
    } else {
      const std::span<const uint8_t> bytes(payload.get(), static_cast<size_t>(count));
      if (static_cast<size_t>(count) != payload_bytes_ || !header.Matches(bytes)) {
        return kDamagedFrame;
      }
      // The rest of a payload longer than the caller's buffer is discarded.
      const size_t copied = std::min(bytes.size(), static_cast<size_t>(size));
      if (copied > 0) std::memcpy(buffer, bytes.data(), copied);
    }
    if (track != nullptr) *track = header.track;
    const int started = StartHeaderRead();
    if (started != 0) return started;
    return header.payload_length;
  }
}

int StreamChannelImpl::Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) {
  if (size < 0 || (buffer == nullptr && size > 0)) return kSocketFailed;
  CallBudget budget(budget_ms, clock_);
  const uint64_t given = budget.given();
  const uint64_t generation = Generation();
  auto* out = static_cast<uint8_t*>(buffer);
  Lock write;
  Lock read;
  // Nothing to read now. A reader waits with a budget of 0 until the connection is readable, so
  // budgets alone would never add up while the peer is silent (gone behind a relay that keeps
  // the connection open, say): silence as long as the channel's time-out counts as that many
  // time-outs and ends the channel the same way.
  const auto pending = [&] {
    const int state = State();
    const bool receiving = state == kStreamStateAccepting || state == kStreamStateConnecting ||
                           state == kStreamStateDirectUdp;
    if (receiving && kx::ElapsedMs(clock_.NowMs(), last_heard_ms_.load()) > timeout_ms_.load()) {
      receive_timeouts_ms_.store(timeout_ms_.load());
    }
    return Conclude(kSocketPending, given, generation, receive_timeouts_ms_, write, read);
  };
  for (;;) {
    if (!WaitConnectedAndLock(budget, read_mutex_, read)) return pending();
    const int state = State();
    if (!socket_) {
      if (state != kStreamStateAccepting && state != kStreamStateConnecting) {
        return Conclude(kSocketFailed, given, generation, receive_timeouts_ms_, write, read);
      }
      read.unlock();
      LockBoth(write, read);
      if (!socket_) SetConnectedLocked(false);
      read.unlock();
      write.unlock();
      continue;
    }
    const std::shared_ptr<Socket> current = socket_;
    const int result = ReadFrame(out, size, track, budget.left());
    if (result >= 0) {
      last_heard_ms_.store(clock_.NowMs());
      return Conclude(result, given, generation, receive_timeouts_ms_, write, read);
    }
    if (result == kSocketPending) {
      budget.Expire();
      if ((state == kStreamStateAccepting || state == kStreamStateConnecting) &&
          receive_timeouts_ms_.load() + given >= GetStreamTimings().replace_after_ms) {
        CompleteBoth(write, read);
        if (socket_ == current) ReplaceConnectionLocked();
      }
      return pending();
    }
    // A damaged frame or a failed connection: the connection goes. A damaged frame is
    // answered; after a failure the wait for the next connection goes on within the budget.
    CompleteBoth(write, read);
    if (socket_ == current) ReplaceConnectionLocked();
    const bool waiting = State() == kStreamStateAccepting || State() == kStreamStateConnecting;
    if (result == kDamagedFrame || !waiting) {
      return Conclude(kSocketFailed, given, generation, receive_timeouts_ms_, write, read);
    }
    read.unlock();
    write.unlock();
  }
}

}  // namespace morvelta
