/*
 * Records each hello's connection as a run and keeps totals over them. Open lists a run and
 * returns a shared pointer to it, the connection's thread counts frames on it without the lock,
 * and End closes it once. The list is bounded, but the totals are kept apart from it, so dropping
 * an old run does not change them.
 */
#include "tools/broker/bandwidth_runs.h"

#include <algorithm>

#include "tools/broker/bandwidth_constants.h"
#include "tools/broker/control_text.h"

namespace kxbroker {

BandwidthRun::BandwidthRun(uint64_t id_in, morvelta::BandwidthTestHello hello_in, int version_in,
                           std::string reply_in)
    : id(id_in),
      hello(std::move(hello_in)),
      version(version_in),
      reply(std::move(reply_in)),
      started(Clock::now()) {}

void BandwidthRun::CountFrame(size_t frame_bytes, Clock::time_point at) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(at - started).count();
  // This test and store are two steps, which works because a single thread writes a run's
  // counters; -1 marks that no frame has been counted yet.
  if (first_us.load(std::memory_order_relaxed) < 0) first_us.store(us, std::memory_order_relaxed);
  last_us.store(us, std::memory_order_relaxed);
  bytes.fetch_add(frame_bytes, std::memory_order_relaxed);
  frames.fetch_add(1, std::memory_order_relaxed);
}

std::string BandwidthRun::Line() const {
  // Reads end, which the lock of BandwidthRuns guards, so the caller must hold that lock as Lines
  // does.
  return "bwt id=" + std::to_string(id) + " direction=" + std::to_string(hello.direction) +
         " duration=" + std::to_string(hello.duration_ms) +
         " packet=" + std::to_string(hello.packet_bytes) +
         " interval=" + std::to_string(hello.interval_ms) + " server=" + EscapeWord(hello.server) +
         " version=" + std::to_string(version) + " reply=" + reply + " end=" + EscapeWord(end) +
         " frames=" + std::to_string(frames.load()) + " bytes=" + std::to_string(bytes.load()) +
         " bad-frames=" + std::to_string(bad_frames.load()) +
         " first-us=" + std::to_string(first_us.load()) +
         " last-us=" + std::to_string(last_us.load());
}

std::shared_ptr<BandwidthRun> BandwidthRuns::Open(const morvelta::BandwidthTestHello& hello,
                                                  int version, std::string reply) {
  std::lock_guard lock(mutex_);
  auto run = std::make_shared<BandwidthRun>(next_id_++, hello, version, std::move(reply));
  if (runs_.size() >= kMaxBandwidthRuns) {
    // The oldest that ended goes; open ones stay listed.
    const auto ended =
        std::find_if(runs_.begin(), runs_.end(), [](const auto& r) { return !r->end.empty(); });
    // With no ended run in a full list, the front one goes even though it is open. Its
    // connection's shared pointer keeps it alive, and End still corrects the totals.
    runs_.erase(ended != runs_.end() ? ended : runs_.begin());
  }
  runs_.push_back(run);
  ++summary_.hellos;
  ++summary_.open;
  // Opening two runs, ending one and opening another takes open through 1, 2, 1, 2, and max_open
  // stays 2.
  summary_.max_open = std::max(summary_.max_open, summary_.open);
  return run;
}

void BandwidthRuns::End(BandwidthRun& run, const char* end) {
  std::lock_guard lock(mutex_);
  // The first reason wins, and a repeated call cannot lower open twice. This relies on end being
  // non-empty text, since an empty one still means open.
  if (!run.end.empty()) return;
  run.end = end;
  --summary_.open;
  ++summary_.ended;
}

void BandwidthRuns::Hold(bool held) {
  std::lock_guard lock(mutex_);
  if (held) {
    ++summary_.held;
  } else {
    // Needs an earlier Hold(true) for the same reply: the count is unsigned and would wrap below
    // 0.
    --summary_.held;
  }
}

BandwidthSummary BandwidthRuns::Summary() const {
  std::lock_guard lock(mutex_);
  return summary_;
}

std::vector<std::string> BandwidthRuns::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(runs_.size());
  // The lock keeps the list and each end steady, but frame counters of open runs can move while a
  // line is built, so its numbers may be a frame apart.
  for (const auto& run : runs_) lines.push_back(run->Line());
  return lines;
}

}  // namespace kxbroker
