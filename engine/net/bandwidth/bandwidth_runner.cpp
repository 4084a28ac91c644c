/*
 * Runs the phases of a bandwidth test one after another on the calling thread and turns their
 * outcome into one answer. A phase opens its control connections, starts a packet thread on each
 * socket, samples while they run and then ends them. The packet threads count into shared
 * counters, which Publish converts into the caller's record. Once a packet thread has started,
 * every way out of a phase goes through EndPhase, so sockets are closed and final counts copied on
 * failure and cancel too.
 */
#include "engine/net/bandwidth/bandwidth_runner.h"

#include <chrono>

#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/control_connection.h"
#include "engine/net/bandwidth/packet_receiver.h"
#include "engine/net/bandwidth/packet_sender.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;

// Emptying the pointer makes a second call harmless, which RunBoth needs when EndPhase follows its
// own Close. A packet thread holding the same socket object keeps it alive; only the handle is
// closed.
void Close(std::shared_ptr<TcpSocket>& socket) {
  if (!socket) return;
  CloseSocketHandle(*socket);
  socket.reset();
}

// bytes x 1000 / time, in doubles: no 32-bit product to overflow.
float RateOf(uint64_t bytes, uint64_t time_ms) {
  // 1,000,000 bytes in 4000 ms give 250,000 bytes a second. The time must not be zero; Publish
  // checks that.
  return static_cast<float>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(time_ms));
}

}  // namespace

// The counters are shared so that a packet thread left behind after the wait still counts into
// live memory once the runner is gone.
BandwidthRunner::BandwidthRunner(std::unique_ptr<BandwidthRunContext> context)
    : context_(std::move(context)),
      up_(std::make_shared<DirectionCounters>()),
      down_(std::make_shared<DirectionCounters>()) {}

int BandwidthRunner::Run() {
  switch (context_->mode) {
    case kBwtModeUpward:
      return RunOneWay(kBwtUpward);
    case kBwtModeDownward:
      return RunOneWay(kBwtDownward);
    case kBwtModeBoth:
      return RunBoth();
    case kBwtModeUpThenDown: {
      // Each direction is a full phase with its own start and finish events, so a listener hears
      // both twice. The upward counts stay in their counters and remain in the record during the
      // downward phase.
      const int answer = RunOneWay(kBwtUpward);
      return answer != kBwtAnswerFinished ? answer : RunOneWay(kBwtDownward);
    }
    default:
      return kBwtAnswerBadArguments;
  }
}

int BandwidthRunner::RunOneWay(int direction) {
  Phase phase;
  std::shared_ptr<TcpSocket>& socket =
      direction == kBwtUpward ? phase.up_socket : phase.down_socket;
  const int opened = ControlConnection(*context_, direction).Open(socket);
  if (opened != kBwtAnswerFinished) return opened;
  if (!StartPacketThread(direction, socket, phase)) {
    // No thread was started, so closing the socket is enough here.
    Close(socket);
    return ThreadFailed(direction);
  }
  if (!context_->Event(kBwtEventPacketsStart, 0)) {
    EndPhase(phase);
    return kBwtAnswerCancelled;
  }
  const int sampled = Sample();
  // Ended before the sampling answer is looked at, so a cancelled phase is stopped as well, and
  // the record is final when the finish event arrives.
  EndPhase(phase);
  if (sampled != kBwtAnswerFinished) return sampled;
  // A listener that refuses even this last event turns a complete measurement into a cancelled
  // one.
  return context_->Event(kBwtEventFinished, 0) ? kBwtAnswerFinished : kBwtAnswerCancelled;
}

int BandwidthRunner::RunBoth() {
  Phase phase;
  int opened = ControlConnection(*context_, kBwtUpward).Open(phase.up_socket);
  if (opened != kBwtAnswerFinished) return opened;
  opened = ControlConnection(*context_, kBwtDownward).Open(phase.down_socket);
  if (opened != kBwtAnswerFinished) {
    // The upward connection is already open but has no packet thread yet, so there is nothing to
    // wait for.
    Close(phase.up_socket);
    return opened;
  }
  for (const int direction : {kBwtUpward, kBwtDownward}) {
    std::shared_ptr<TcpSocket>& socket =
        direction == kBwtUpward ? phase.up_socket : phase.down_socket;
    if (!StartPacketThread(direction, socket, phase)) {
      Close(socket);
      // When the downward thread fails, the upward one is already running and has to be stopped.
      EndPhase(phase);
      return ThreadFailed(direction);
    }
  }
  if (!context_->Event(kBwtEventPacketsStart, 0)) {
    EndPhase(phase);
    return kBwtAnswerCancelled;
  }
  const int sampled = Sample();
  EndPhase(phase);
  if (sampled != kBwtAnswerFinished) return sampled;
  return context_->Event(kBwtEventFinished, 0) ? kBwtAnswerFinished : kBwtAnswerCancelled;
}

bool BandwidthRunner::StartPacketThread(int direction, const std::shared_ptr<TcpSocket>& socket,
                                        Phase& phase) {
  const std::shared_ptr<DirectionCounters>& counters = direction == kBwtUpward ? up_ : down_;
  try {
    auto link = std::make_shared<PacketThreadLink>(context_->listener, context_->clock);
    phase.links.push_back(link);
    // Marked before the thread runs, so that a thread ending at once is never marked after.
    counters->running.store(true, std::memory_order_release);
    bool started = false;
    if (direction == kBwtUpward) {
      auto sender =
          std::make_shared<PacketSender>(socket, context_->plan, counters, link, context_->cancel);
      // The lambda owns the sender, which therefore lives as long as its thread, even past the end
      // of the phase.
      started = phase.threads.Start([sender] { sender->Run(); });
    } else {
      auto receiver = std::make_shared<PacketReceiver>(socket, context_->plan, counters, link,
                                                       context_->cancel);
      started = phase.threads.Start([receiver] { receiver->Run(); });
    }
    if (started) return true;
  } catch (const std::bad_alloc&) {
  }
  // There is no thread to clear the mark, and Sample would take a set one for packets still
  // flowing.
  counters->running.store(false, std::memory_order_release);
  return false;
}

void BandwidthRunner::EndPhase(Phase& phase) {
  // Closing comes before the wait so that a thread busy on its socket can end instead of using up
  // the wait. Links are cut only afterwards, which lets threads that end in time finish normally.
  Close(phase.up_socket);
  Close(phase.down_socket);
  phase.threads.JoinWithin(milliseconds(context_->config.packet_thread_wait_ms));
  for (const auto& link : phase.links) link->Cut();
  Publish();
}

int BandwidthRunner::ThreadFailed(int direction) {
  return context_->Event(kBwtEventThreadFailed, direction) ? kBwtAnswerThreadFailed
                                                           : kBwtAnswerCancelled;
}

int BandwidthRunner::Sample() {
  const uint32_t started_ms = context_->clock.NowMs();
  // A test of 8000 ms is sampled for at most 8 x 1400 = 11200 ms. Reaching the bound counts as
  // finished, not as a failure.
  const uint64_t bound_ms =
      static_cast<uint64_t>(context_->plan.duration_ms / 1000) * kBwtSamplerMsPerSecond;
  while ((up_->running.load(std::memory_order_acquire) ||
          down_->running.load(std::memory_order_acquire)) &&
         kx::ElapsedMs(context_->clock.NowMs(), started_ms) < bound_ms) {
    // Sleeping first puts the first sample about 250 ms after the start. A thread that ends during
    // the sleep still gets its counts into one more sample.
    if (context_->cancel->SleepFor(milliseconds(kBwtSampleIntervalMs))) {
      return kBwtAnswerCancelled;
    }
    Publish();
    if (!context_->Event(kBwtEventSample, 0, &context_->result)) return kBwtAnswerCancelled;
  }
  return kBwtAnswerFinished;
}

void BandwidthRunner::Publish() {
  BandwidthTestResult& result = context_->result;
  // The counters are read one by one while the threads may be counting, so bytes and time can be
  // slightly apart until the phase has ended.
  const uint64_t sent = up_->bytes.load(std::memory_order_relaxed);
  const uint64_t send_time_ms = up_->time_ms.load(std::memory_order_relaxed);
  const uint64_t received = down_->bytes.load(std::memory_order_relaxed);
  const uint64_t receive_time_ms = down_->time_ms.load(std::memory_order_relaxed);
  result.bytes_sent = static_cast<double>(sent);
  result.bytes_received = static_cast<double>(received);
  // With no time counted yet the rate keeps its previous value, which avoids dividing by zero.
  if (send_time_ms != 0) result.send_rate = RateOf(sent, send_time_ms);
  if (receive_time_ms != 0) result.receive_rate = RateOf(received, receive_time_ms);
  result.min_send_delay_ms = up_->min_delay_ms.load(std::memory_order_relaxed);
  result.max_send_delay_ms = up_->max_delay_ms.load(std::memory_order_relaxed);
  result.min_receive_delay_ms = down_->min_delay_ms.load(std::memory_order_relaxed);
  result.max_receive_delay_ms = down_->max_delay_ms.load(std::memory_order_relaxed);
}

}  // namespace morvelta
