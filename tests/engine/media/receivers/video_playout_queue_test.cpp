// The playout queue: when each frame is shown against the audio delay, which frames PlayDue
// shows or skips, when the peer is asked for a key frame, and the bound on decoded frames.
#include "engine/media/receivers/playout/video_playout_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/media/receivers/playout/playout_constants.h"
#include "tests/engine/media/receivers/playout_rig.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta {
namespace {

using test::PlayoutRig;

struct Step {
  uint32_t after_ms;
  uint32_t interval_ms;
  int32_t queued_audio_ms;
};

std::vector<Step> Repeat(Step step, int times, std::vector<Step> then = {}) {
  std::vector<Step> steps(static_cast<size_t>(times), step);
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

TEST(VideoPlayoutTiming, DisplayTimeRule) {
  constexpr int32_t kNoPrevious = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Of the last frame: its display time after its arrival, after the frame before it, and
    // the write index once it was added.
    int32_t shown_after_arrival_ms;
    int32_t after_previous_ms;
    uint32_t write_index;
  };
  const Case cases[] = {
      // The first frame starts the queue: now + audio delay, then at least 25 ms on.
      {"first frame", {{40, 40, 0}}, 275, kNoPrevious, 2},
      {"first frame with 600 ms of audio", {{40, 40, 600}}, 625, kNoPrevious, 2},
      // No line through the arrivals yet (fewer than 5): one interval after the previous.
      {"g = -1", Repeat({40, 40, 0}, 2), 275, 40, 3},
      // With the line: the predicted arrival pulled back by 120 ms, settled.
      {"settled", Repeat({40, 40, 0}, 20), 130, 40, 21},
      {"at least 25 ms after the previous", Repeat({40, 40, 0}, 10, {{5, 40, 0}}), 205, 25, 12},
      {"at least half an interval after the previous", Repeat({40, 40, 0}, 10, {{5, 400, 0}}), 380,
       200, 12},
      {"at most two intervals after the previous", Repeat({40, 40, 0}, 10, {{40, 20, 2200}}), 185,
       40, 12},
      {"arrival gap over 2000 ms restarts", {{40, 40, 0}, {2001, 40, 0}}, 275, 2001, 2},
      {"arrival gap of 2000 ms does not", {{40, 40, 0}, {2000, 40, 0}}, -1685, 40, 3},
      {"audio delay jump over 2000 ms restarts", {{40, 40, 250}, {40, 40, 2251}}, 2276, 2041, 2},
      {"audio delay jump of 2000 ms does not", {{40, 40, 250}, {40, 40, 2250}}, 275, 40, 3},
      // Restarted, then shown half the interval after now + audio delay.
      {"interval 1000 restarts", {{40, 40, 0}, {40, 1000, 0}}, 750, 515, 2},
      {"interval 999 does not", {{40, 40, 0}, {40, 999, 0}}, 1234, 999, 3},
      // A hostile interval is bounded before it is used as a time.
      {"interval 2^32 - 1", {{40, 40, 0}, {40, 0xFFFFFFFF, 0}}, 750, 515, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutRig rig;
    uint32_t previous = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      previous = rig.queue->last_display_time();
      rig.Advance(step.after_ms);
      rig.audio.queued_ms = step.queued_audio_ms;
      ASSERT_TRUE(rig.AddFrame(step.interval_ms)) << i;
    }
    EXPECT_EQ(rig.LastShownAfterMs(), c.shown_after_arrival_ms);
    if (c.after_previous_ms != kNoPrevious) {
      EXPECT_EQ(static_cast<int32_t>(rig.queue->last_display_time() - previous),
                c.after_previous_ms);
    }
    EXPECT_EQ(rig.queue->write_index(), c.write_index);
    EXPECT_EQ(rig.queue->display_time(rig.queue->write_index() - 1),
              rig.queue->last_display_time());
    EXPECT_EQ(rig.key_requests, 0);
  }
}

// Without an audio player the delay is 250 ms, and every frame of a steady stream is shown
// within one tick of its display time, in order, none skipped.
TEST(VideoPlayoutTiming, WithoutAPlayerFramesShowAbout250MsAfterArrival) {
  PlayoutRig rig(PlayoutRig::Options{.audio = false});
  constexpr int kFrames = 30;
  std::vector<uint32_t> arrivals;
  std::vector<uint32_t> display_times;
  for (int ms = 0; ms < kFrames * 40 + 1000; ++ms) {
    rig.Advance(1);
    if (ms % 40 == 0 && arrivals.size() < kFrames) {
      ASSERT_TRUE(rig.AddFrame(40));
      arrivals.push_back(rig.now());
      display_times.push_back(rig.queue->last_display_time());
    }
    if (ms % kPlayoutTickMs == 0) rig.queue->PlayDue();
  }
  const std::vector<uint32_t> shown = rig.sink.shown_at_ms();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kFrames));
  EXPECT_GE(static_cast<int32_t>(shown[0] - arrivals[0]), 250);
  EXPECT_LE(static_cast<int32_t>(shown[0] - arrivals[0]), 250 + 25 + 10);
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    const auto late = static_cast<int32_t>(shown[i] - display_times[i]);
    EXPECT_GT(late, 0);
    EXPECT_LE(late, static_cast<int32_t>(kPlayoutTickMs));
  }
}

// Which source picture a shown frame is closest to.
int ClosestPicture(const std::vector<uint8_t>& frame, int candidates) {
  int best = -1;
  double best_psnr = -1;
  for (int i = 0; i < candidates; ++i) {
    const double psnr = test::Psnr(frame, test::MovingPicture(64, 64, i * 20));
    if (psnr > best_psnr) {
      best_psnr = psnr;
      best = i;
    }
  }
  return best;
}

TEST(VideoPlayoutPlayDue, SkipsALateFrameOnlyWhenItsSuccessorIsDue) {
  PlayoutRig rig;
  // Frames of clearly different pictures: 0, 20, 40 of the moving pattern.
  std::vector<uint32_t> display;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      for (int skip = 0; skip < 19; ++skip) rig.stream.NextFrame(40);  // not sent
    }
    rig.Advance(40);
    ASSERT_TRUE(rig.AddFrame(40, /*key=*/true));
    display.push_back(rig.queue->last_display_time());
  }
  ASSERT_EQ(rig.queue->write_index(), 4u);

  rig.clock.SetMs(rig.clock.Now().count() + static_cast<int32_t>(display[0] - rig.now()));
  rig.queue->PlayDue();  // not before its time
  EXPECT_TRUE(rig.sink.frames().empty());

  // Frames 0 and 1 late: 0 is skipped, 1 shown.
  rig.Advance(static_cast<int32_t>(display[1] - rig.now()) + 1);
  rig.queue->PlayDue();
  ASSERT_EQ(rig.sink.frames().size(), 1u);
  EXPECT_EQ(ClosestPicture(rig.sink.frames()[0], 3), 1);
  EXPECT_EQ(rig.queue->read_index(), 3u);

  // Frame 2 late with nothing after it: shown.
  rig.Advance(static_cast<int32_t>(display[2] - rig.now()) + 500);
  rig.queue->PlayDue();
  ASSERT_EQ(rig.sink.frames().size(), 2u);
  EXPECT_EQ(ClosestPicture(rig.sink.frames()[1], 3), 2);
  rig.queue->PlayDue();
  EXPECT_EQ(rig.sink.frames().size(), 2u);
  EXPECT_EQ(rig.queue->read_index(), rig.queue->write_index());
}

// The scheduler sleeps until the next frame is due: the queue says how long that is, and tells
// when its next frame is a new one (the scheduler's sleep was planned without it).
TEST(VideoPlayoutPlayDue, SaysWhenItsNextFrameIsDueAndWhenThatFrameIsNew) {
  PlayoutRig rig;
  EXPECT_FALSE(rig.queue->MsUntilDue().has_value());
  rig.Advance(40);
  ASSERT_TRUE(rig.AddFrame(40));
  EXPECT_EQ(rig.next_frame_changes, 1);
  const uint32_t first = rig.queue->last_display_time();
  // A frame is due once its time is past, so one due this millisecond waits one more.
  EXPECT_EQ(rig.queue->MsUntilDue(), static_cast<uint32_t>(rig.LastShownAfterMs()) + 1);
  // Another frame while one waits changes nothing about the next.
  rig.Advance(40);
  ASSERT_TRUE(rig.AddFrame(40));
  EXPECT_EQ(rig.next_frame_changes, 1);
  EXPECT_EQ(rig.queue->MsUntilDue(), static_cast<uint32_t>(first - rig.now()) + 1);
  rig.Advance(first - rig.now());
  EXPECT_EQ(rig.queue->MsUntilDue(), 1u);
  rig.Advance(1);
  EXPECT_EQ(rig.queue->MsUntilDue(), 0u);
  // Both late: the first skipped, the second shown; the queue is empty, and its next frame is
  // a new one.
  rig.Advance(200);
  rig.queue->PlayDue();
  ASSERT_EQ(rig.queue->read_index(), rig.queue->write_index());
  EXPECT_FALSE(rig.queue->MsUntilDue().has_value());
  ASSERT_TRUE(rig.AddFrame(40));
  EXPECT_EQ(rig.next_frame_changes, 2);
  // A frame that starts the queue anew is its next frame, whatever waited.
  rig.Advance(40);
  ASSERT_TRUE(rig.AddFrame(kRestartIntervalMs));
  EXPECT_EQ(rig.next_frame_changes, 3);
}

// A piece the stream cannot use, a frame larger than the decoder's input area and a frame the
// decoder refuses answer false; the peer is asked once per run of them.
TEST(VideoPlayoutFailures, OneKeyRequestPerRunOfFailures) {
  enum Event { kKey, kDelta, kGarbage, kLost, kTooLarge, kShortPiece };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int key_requests;
  };
  const Case cases[] = {
      {"decode failure, then predicted frames until a key",
       {kKey, kGarbage, kDelta, kDelta, kKey, kDelta},
       1},
      {"two runs", {kKey, kGarbage, kKey, kGarbage, kKey}, 2},
      {"lost frame breaks the stream until a key", {kKey, kLost, kDelta, kDelta, kKey}, 1},
      {"frame past the decoder's input area", {kKey, kTooLarge, kDelta, kKey}, 1},
      {"short pieces between good frames", {kKey, kShortPiece, kDelta, kShortPiece, kDelta}, 2},
      {"no failure", {kKey, kDelta, kDelta}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutRig rig;
    bool last = false;
    for (Event event : c.events) {
      rig.Advance(40);
      switch (event) {
        case kKey:
          last = rig.AddFrame(40, true);
          break;
        case kDelta:
          last = rig.AddFrame(40);
          break;
        case kGarbage:
          last = rig.Add(rig.stream.GarbageFrame(40, 300));
          break;
        case kLost:
          rig.stream.NextFrame(40);
          last = false;
          break;
        case kTooLarge:
          last = rig.Add(rig.stream.FrameOfSize(40, 64 * 64 * 6 + 1, false));
          break;
        case kShortPiece:
          last = rig.queue->Add(std::vector<uint8_t>{0, 0});
          break;
      }
    }
    EXPECT_EQ(rig.key_requests, c.key_requests);
    EXPECT_TRUE(last);
  }
}

// A request the peer never read (it opened our stream later) must not leave the stream broken
// until its next periodic key frame: a run that lasts asks again each second.
TEST(VideoPlayoutFailures, ALongRunOfFailuresAsksAgainEverySecond) {
  PlayoutRig rig;
  rig.Advance(40);
  ASSERT_TRUE(rig.AddFrame(40, true));
  rig.stream.NextFrame(40);  // lost
  // 2.4 s of frames that cannot be decoded without the lost one.
  for (int i = 0; i < 60; ++i) {
    rig.Advance(40);
    EXPECT_FALSE(rig.AddFrame(40));
  }
  EXPECT_EQ(rig.key_requests, 3);
  rig.Advance(40);
  EXPECT_TRUE(rig.AddFrame(40, true));
  EXPECT_EQ(rig.key_requests, 3);
}

TEST(VideoPlayoutFailures, WithoutADecoderFramesAreTakenAndDropped) {
  PlayoutRig rig(PlayoutRig::Options{.decoder = false});
  for (int i = 0; i < 5; ++i) {
    rig.Advance(40);
    EXPECT_TRUE(rig.AddFrame(40));
  }
  rig.Advance(5000);
  rig.queue->PlayDue();
  EXPECT_TRUE(rig.sink.frames().empty());
  EXPECT_EQ(rig.queue->frames_allocated(), 0u);
  EXPECT_EQ(rig.key_requests, 0);
}

// Frames that come later than their intervals say by more than a second waited on the way:
// they are dropped, undecoded, up to a key frame that is on time, and the peer is asked for
// one. The frame that ends a silence is still shown; lost frames and a paused peer start the
// measure anew; a path that stays slower is taken as it is after a few seconds.
TEST(VideoPlayoutCatchUp, OutOfDateFramesAreDroppedUpToAKeyFrameOnTime) {
  struct Run {
    int frames;
    uint32_t after_ms;  // before each frame
    uint32_t interval_ms;
    int key_every = 0;  // frame i of the run is a key frame when i % key_every == 0
    bool lost = false;  // made but never delivered
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    // Frames of each run that Add took.
    std::vector<int> taken;
    int key_requests;
  };
  const Run steady{50, 40, 40};
  const Case cases[] = {
      // 20 s of frames queued behind a frozen path, its periodic key frames among them, then
      // the key frame asked for.
      {"stalled path",
       {steady, {1, 20000, 40}, {499, 0, 40, 50}, {1, 40, 40, 1}, steady},
       {50, 1, 0, 1, 50},
       1},
      {"late by less than a second",
       {steady, {1, 900, 40}, {20, 0, 40}, steady},
       {50, 1, 20, 50},
       0},
      // 20 ms later each frame: late from the 51st on; asked again each second; the key frame
      // after 3 s of catching up is taken although late, and what follows it with it.
      {"path slower for good", {steady, {150, 60, 40, 25}}, {50, 100}, 3},
      // The key frame after them mends the stream: no failure, no request.
      {"lost frames", {steady, {40, 40, 40, 0, true}, {1, 40, 40, 1}, steady}, {50, 0, 1, 50}, 0},
      {"paused peer", {steady, {1, 5000, 1000}, steady}, {50, 1, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutRig rig;
    std::vector<int> taken;
    for (const Run& run : c.runs) {
      int run_taken = 0;
      for (int i = 0; i < run.frames; ++i) {
        rig.Advance(run.after_ms);
        const bool key = run.key_every > 0 && i % run.key_every == 0;
        if (run.lost) {
          rig.stream.NextFrame(run.interval_ms, key);
          continue;
        }
        if (rig.AddFrame(run.interval_ms, key)) ++run_taken;
        rig.queue->PlayDue();
      }
      taken.push_back(run_taken);
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(rig.key_requests, c.key_requests);
    // Live again: the last frame is shown within the audio delay of its arrival.
    EXPECT_LE(rig.LastShownAfterMs(), 300);
    // Nothing dropped was decoded into the pool (a backlog would fill its 200 buffers).
    EXPECT_LT(rig.queue->frames_allocated(), 40u);
  }
}

TEST(VideoPlayoutMemory, FramePoolCapacity) {
  struct Case {
    const char* name;
    size_t frame_bytes;
    size_t capacity;
  };
  const Case cases[] = {
      {"64x64", 64 * 64 * 3 / 2, kPlayoutMaxFrames},
      {"640x480", 640 * 480 * 3 / 2, 200},
      {"1024x1024: 128 MiB", 1024 * 1024 * 3 / 2, 85},
      {"larger than half the bound", kPlayoutMaxBytes / 2 + 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutFramePool pool(c.frame_bytes);
    EXPECT_EQ(pool.Capacity(), c.capacity);
    EXPECT_EQ(pool.allocated(), 0u);
  }

  PlayoutFramePool pool(100);
  std::vector<int> held;
  for (size_t i = 0; i < pool.Capacity(); ++i) held.push_back(pool.Acquire());
  EXPECT_EQ(pool.Acquire(), PlayoutFramePool::kNone);
  pool.Release(held[7]);
  EXPECT_EQ(pool.Acquire(), held[7]);
  EXPECT_EQ(pool.allocated(), pool.Capacity());

  // Trimming frees free buffers only; their indexes are allocated again when needed, and a
  // release of a freed one is ignored.
  for (int i : {1, 2, 3}) pool.Release(held[i]);
  pool.Trim(0);
  EXPECT_EQ(pool.allocated(), pool.Capacity() - 3);
  EXPECT_EQ(pool.held(), pool.Capacity() - 3);
  pool.Release(held[2]);
  EXPECT_EQ(pool.held(), pool.Capacity() - 3);
  const int again = pool.Acquire();
  EXPECT_TRUE(again == held[1] || again == held[2] || again == held[3]);
  EXPECT_EQ(pool.Frame(again).size(), 100u);
  EXPECT_EQ(pool.allocated(), pool.Capacity() - 2);
}

// A burst the queue decoded (early frames, not late ones) takes many buffers; once steady
// playing needs few again, the pool gives the rest back within a few seconds.
TEST(VideoPlayoutMemory, AfterABurstThePoolGivesBackWhatPlayingNoLongerNeeds) {
  PlayoutRig rig;
  for (int i = 0; i < 150; ++i) {
    rig.Advance(1);
    ASSERT_TRUE(rig.AddFrame(40));
  }
  EXPECT_EQ(rig.queue->frames_allocated(), 150u);
  // The timing rule shows them at least half an interval apart: drained after about 10 s.
  for (int i = 0; i < 400; ++i) {
    for (uint32_t ms = 0; ms < 40; ms += kPlayoutTickMs) {
      rig.Advance(kPlayoutTickMs);
      rig.queue->PlayDue();
    }
    ASSERT_TRUE(rig.AddFrame(40));
  }
  EXPECT_LT(rig.queue->frames_allocated(), 25u);
  EXPECT_EQ(rig.key_requests, 0);
}

TEST(VideoPlayoutMemory, QueueHoldsAtMost200FramesAndRecyclesThem) {
  PlayoutRig rig;
  auto fill = [&rig](int frames) {
    for (int i = 0; i < frames; ++i) {
      rig.Advance(1);
      ASSERT_TRUE(rig.AddFrame(40));
    }
  };
  fill(250);
  // The write index stopped 199 ahead; the frames past it replaced the newest one.
  EXPECT_EQ(rig.queue->write_index() - rig.queue->read_index(), kPlayoutMaxDepth);
  EXPECT_EQ(rig.queue->frames_allocated(), kPlayoutMaxFrames);

  // Everything shown or skipped, then a second round after a restart (the peer paused, so
  // its frames are not out of date), then a third without: the same buffers serve them all.
  rig.Advance(30000);
  rig.queue->PlayDue();
  EXPECT_EQ(rig.queue->read_index(), rig.queue->write_index());
  ASSERT_TRUE(rig.AddFrame(kRestartIntervalMs));
  fill(250);
  EXPECT_EQ(rig.queue->read_index(), 1u);
  rig.Advance(100);
  for (int i = 0; i < 300; ++i) rig.queue->PlayDue();
  fill(250);
  EXPECT_EQ(rig.queue->frames_allocated(), kPlayoutMaxFrames);
  EXPECT_EQ(rig.key_requests, 0);
}

TEST(VideoPlayoutMemory, LargePicturesAreBoundedBy128MiB) {
  kx::ManualClock clock;
  VideoDecoder decoder;
  ASSERT_EQ(decoder.Open(test::I420Header(1024, 1024), kFourCcXc02), 0);
  VideoPlayoutParts parts;
  parts.decoder = &decoder;
  VideoPlayoutQueue queue(clock, std::move(parts));
  EXPECT_EQ(queue.frame_capacity(), 85u);
  EXPECT_EQ(queue.frames_allocated(), 0u);
}

}  // namespace
}  // namespace morvelta
