#pragma once

// Drives an EchoControl the way the audio devices do, on a hand-driven clock: at each block
// tick the player hands the control a far block (reporting two blocks until it is played:
// one queued plus its own), the loudspeaker plays the block handed over at the previous tick,
// and the microphone block of the same interval is processed when it completes, one tick later.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/audio/echo/echo_control.h"
#include "platform/sys/manual_clock.h"
#include "tests/engine/media/audio/echo/synthetic_echo_room.h"

namespace morvelta::test {

struct TimelineStep {
  std::vector<int16_t> played;  // what the loudspeaker played in this interval
  std::vector<int16_t> mic;     // what the microphone recorded
  std::vector<int16_t> out;     // the mic block after the echo control
};

class EchoTimeline {
 public:
  EchoTimeline(SyntheticEchoRoom& room, EchoControl& control, kx::ManualClock& clock)
      : room_(room), control_(control), clock_(clock) {
    queued_.assign(room.scene().block_samples, 0);
    block_ms_ = room.scene().block_samples * 1000 / room.scene().rate_hz;
  }

  int block_ms() const { return block_ms_; }

  // One tick with `far` from the far talker (may be silence) and an optional near talker.
  TimelineStep Step(std::vector<int16_t> far, std::span<const int16_t> near_talker = {}) {
    clock_.SetMs(tick_ * block_ms_);
    control_.PutFarEnd(far, 2 * block_ms_);
    TimelineStep step;
    step.played = queued_;
    queued_ = std::move(far);
    step.mic = room_.Record(step.played, near_talker);
    step.out = step.mic;
    ++tick_;
    control_.ProcessNearEnd(step.out, static_cast<uint32_t>(tick_ * block_ms_));
    return step;
  }

 private:
  SyntheticEchoRoom& room_;
  EchoControl& control_;
  kx::ManualClock& clock_;
  std::vector<int16_t> queued_;
  int block_ms_ = 0;
  int64_t tick_ = 0;
};

}  // namespace morvelta::test
