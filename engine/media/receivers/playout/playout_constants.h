#pragma once

// The values of video playout: the queue's ring, its memory bounds, the timing rule's limits
// and the scheduler's tick.

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Slots of a queue's ring; read and write indexes count on and take their slot modulo this.
inline constexpr uint32_t kPlayoutSlots = 200;
// The write index stays this close to the read index at most.
inline constexpr uint32_t kPlayoutMaxDepth = kPlayoutSlots - 1;
// Decoded frames one queue may hold, by count and by bytes; buffers are recycled below both.
inline constexpr size_t kPlayoutMaxFrames = kPlayoutSlots;
inline constexpr size_t kPlayoutMaxBytes = size_t{128} << 20;

// Values kept by the arrival series (for the line through frame times) and the delay series.
inline constexpr int32_t kArrivalSeriesCapacity = 20;
inline constexpr int32_t kDelaySeriesCapacity = 8;

// The audio delay a frame is timed against: never less than this, and this without a player.
inline constexpr int32_t kMinAudioDelayMs = 250;
// A gap between frames, or a jump of the audio delay, longer than this starts the queue anew.
inline constexpr uint32_t kRestartGapMs = 2000;
inline constexpr int64_t kRestartDelayJumpMs = 2000;
// A frame whose interval is at least this starts the queue anew; it also bounds the interval
// used as a time, whatever the peer wrote.
inline constexpr uint32_t kRestartIntervalMs = 1000;
// Times are kept relative to the last start so that the series hold small values; a stream
// that runs this long without a restart is started anew once.
inline constexpr uint32_t kMaxTimeBaseSpanMs = uint32_t{1} << 30;

// The timing rule: the predicted arrival is pulled back by this much, and a frame is shown at
// least this long after the one before it.
inline constexpr int64_t kDisplayLeadMs = 120;
inline constexpr int64_t kMinDisplayStepMs = 25;

// A run of failures asks the peer for a key frame at its start and again after this long: a
// request the peer never read (it was not reading our stream yet) would otherwise leave the
// stream broken until the peer's next periodic key frame.
inline constexpr uint32_t kKeyRequestRepeatMs = 1000;

// A frame that arrives this much later than the stream's frame intervals say it should (against
// the earliest arrival seen) is out of date: it and the frames after it are dropped, undecoded,
// up to a key frame that is on time, and the peer is asked for one. A catch-up that finds no
// such key frame for kLateResyncMs takes the next key frame as on time.
inline constexpr int64_t kLateFrameMs = 1000;
inline constexpr uint32_t kLateResyncMs = 3000;

// How often the frame pool gives back what the queue has not needed lately.
inline constexpr uint32_t kPoolTrimPeriodMs = 2000;

// The scheduler: queues it serves, the period of its tick where it cannot wait, and its longest
// wait (a wake-up it missed, or a queue's clock that is not the scheduler's, costs at most that).
inline constexpr int kMaxPlayoutQueues = 64;
inline constexpr uint32_t kPlayoutTickMs = 10;
inline constexpr uint32_t kPlayoutMaxWaitMs = 100;

}  // namespace morvelta
