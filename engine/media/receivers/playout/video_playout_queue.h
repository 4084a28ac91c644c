#pragma once

// VideoPlayoutQueue: one receiver's video between its stream and its window. Add takes the
// stream's video pieces, reassembles and decodes each whole frame straight into a ring slot
// and gives it a display time; PlayDue, called by the playout scheduler every tick, shows the
// frame that is due and skips a late one whose successor is due too.
//
// Timing: a frame's display time follows the audio queued for the same peer (at least 250 ms)
// through a line fitted to recent arrivals, never more than two frame intervals nor less than
// 25 ms and half an interval after the frame before it. A gap in the stream, a jump of the
// audio delay or an interval of a second or more starts the queue anew from now plus the
// audio delay; so does the first frame.
//
// Failures: a piece the assembler cannot use, a frame larger than the decoder's input area and
// a frame the decoder refuses make Add answer false; the first of a run of such answers (a
// true answer ends the run) calls `ask_key_frame`, so the peer is asked once per damage, and
// a run that lasts asks again every kKeyRequestRepeatMs (the first request may never have
// been read).
//
// Catching up: the stream's frame intervals tell how far apart the peer made its frames; a
// frame that comes more than kLateFrameMs later than they say (measured against the earliest
// any frame came) waited on the way, as everything the peer sent during a stall of the path
// does. Such a frame is dropped undecoded with every frame after it up to a key frame that is
// on time, and the peer is asked for one (again every kKeyRequestRepeatMs); a frame that ends a
// silence of the stream longer than kLateFrameMs is still shown. The measure starts anew at the
// first frame, after lost frames and after the peer paused; a catch-up that lasts kLateResyncMs
// takes the next key frame.
//
// Memory: every kPoolTrimPeriodMs the frame pool keeps twice what the queue held at most over
// that time, plus one, and gives back the rest (what a burst took).
//
// Threads: built, fed (Add) and destroyed by its receive thread; PlayDue and MsUntilDue on the
// scheduler thread. The queue's lock covers the indexes, slots and display times; the decode itself
// runs outside it, into the slot at the write index, which PlayDue never touches, so a slow decode
// does not hold up other receivers' frames in the same tick.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "engine/media/audio/series/time_series.h"
#include "engine/media/packet/frame_assembler.h"
#include "engine/media/receivers/playout/audio_delay_source.h"
#include "engine/media/receivers/playout/playout_constants.h"
#include "engine/media/receivers/playout/playout_frame_pool.h"
#include "engine/media/receivers/playout/playout_sink.h"
#include "engine/media/video/codec/video_decoder.h"
#include "platform/sys/clock.h"

namespace morvelta {

struct VideoPlayoutParts {
  // Open for the receive format, or null (or closed): frames are reassembled and dropped.
  VideoDecoder* decoder = nullptr;
  // The peer's audio player when its audio is wanted and allowed, or null (250 ms).
  const AudioDelaySource* audio = nullptr;
  // Where due frames go; null drops them when due.
  PlayoutSink* sink = nullptr;
  // Asks the peer for a key frame (the receiver signals AskKeyFrameEvent).
  std::function<void()> ask_key_frame;
  // Called when the frame PlayDue shows next is a new one (the queue was empty or started
  // anew): the scheduler, which sleeps until the next frame it knows of is due, wakes.
  std::function<void()> next_frame_changed;
};

class VideoPlayoutQueue {
 public:
  VideoPlayoutQueue(const kx::Clock& clock, VideoPlayoutParts parts);
  VideoPlayoutQueue(const VideoPlayoutQueue&) = delete;
  VideoPlayoutQueue& operator=(const VideoPlayoutQueue&) = delete;

  // One video piece as carried on the stream (trailer included). True when it was taken.
  bool Add(std::span<const uint8_t> piece);
  // Shows the frame that is due, if any.
  void PlayDue();
  // How long until PlayDue has a frame to show, in ms on the queue's clock (0: one is due
  // now); nothing when no frame waits.
  std::optional<uint32_t> MsUntilDue() const;

  // For tests and statistics (any thread).
  uint32_t read_index() const;
  uint32_t write_index() const;
  uint32_t display_time(uint32_t index) const;
  uint32_t last_display_time() const;
  size_t frames_allocated() const;
  size_t frame_capacity() const { return pool_.Capacity(); }

 private:
  bool Fail();
  bool Succeed();
  void AskKeyFrame(uint32_t now);
  // True when the frame taken now is out of date and dropped (see Catching up).
  bool DropIfLate(uint32_t now, uint32_t interval_ms, bool key);
  // Under the lock, after each frame decoded.
  void TrimPool(uint32_t now);
  // Under the lock: every slot's buffer back to the pool except `keep_slot`'s.
  void FreeSlotsExcept(uint32_t keep_slot);
  void FreeSlot(uint32_t slot);
  // Steps 4-10 of a decoded frame at slot `slot`, under the lock; true when it is the frame
  // PlayDue shows next.
  bool TimeFrame(uint32_t slot, uint32_t now, int32_t audio_delay, uint32_t interval_ms);
  uint32_t DisplayTime(uint32_t interval_ms) const;

  const kx::Clock& clock_;
  VideoPlayoutParts parts_;
  bool has_decoder_;
  FrameAssembler assembler_;
  PlayoutFramePool pool_;
  // The write index stops this far ahead of the read index (the ring and the pool's bound).
  uint32_t max_depth_;

  mutable std::mutex lock_;
  TimeSeries arrivals_;
  TimeSeries delays_;
  std::array<int, kPlayoutSlots> slot_buffer_;
  std::array<uint32_t, kPlayoutSlots> display_ms_;
  uint32_t read_ = 1;
  uint32_t write_ = 1;
  uint32_t last_arrival_ms_;
  uint32_t last_display_ms_;
  int32_t last_audio_delay_ms_ = 0;
  // The series hold times relative to this (the last start of the queue).
  uint32_t base_ms_;

  // Receive thread only: how much later than its interval says each frame came, summed
  // (the lag), the least lag seen, and the catch-up.
  bool lag_known_ = false;
  bool frames_lost_ = false;
  uint8_t last_taken_number_ = 0;
  bool catching_up_ = false;
  int64_t lag_ms_ = 0;
  int64_t least_lag_ms_ = 0;
  uint32_t last_taken_ms_;
  uint32_t catch_up_start_ms_ = 0;
  // Under the lock: the most frames held since the pool was last trimmed.
  size_t most_held_ = 0;
  uint32_t last_trim_ms_;

  bool started_ = false;
  bool failing_ = false;
  // When the run of failures last asked for a key frame.
  uint32_t last_key_request_ms_ = 0;
};

}  // namespace morvelta
