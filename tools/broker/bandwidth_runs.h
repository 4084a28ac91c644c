#pragma once

// What the broker's bandwidth side did, per control connection that sent a hello: the hello,
// the answer, how the connection ended, and the frames and bytes read (upward) or written
// (downward). A frame is counted whole, header included, once all of it was read or written;
// the first and last frame times are microseconds after the hello arrived. The control
// connection's "bwt-runs" lists them and "bwt-summary" gives the totals, among them the most
// connections open at once.
//
// Threads: a run's counters are written by its connection's thread only and read from any
// thread; BandwidthRuns may be used from any thread (one lock).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"

namespace kxbroker {

struct BandwidthRun {
  using Clock = std::chrono::steady_clock;

  BandwidthRun(uint64_t id, morvelta::BandwidthTestHello hello, int version, std::string reply);

  // One whole frame at `at`.
  void CountFrame(size_t bytes, Clock::time_point at);
  void CountBadFrame() { bad_frames.fetch_add(1, std::memory_order_relaxed); }
  // The "bwt" line of this run.
  std::string Line() const;

  const uint64_t id;
  const morvelta::BandwidthTestHello hello;
  const int version;        // of the hello's handshake header
  const std::string reply;  // as FormatBandwidthReply gives it
  const Clock::time_point started;

  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> bad_frames{0};  // wrong track or checksum
  std::atomic<int64_t> first_us{-1};
  std::atomic<int64_t> last_us{-1};
  // Set once the connection's work is over: "client-closed", "duration", "bad-length",
  // "idle", "overrun", "refused", "silent", "write-failed", "stopped", ... ("" while open).
  std::string end;  // under BandwidthRuns' lock
};

struct BandwidthSummary {
  uint64_t hellos = 0;
  uint64_t open = 0;
  uint64_t max_open = 0;
  uint64_t ended = 0;
  uint64_t held = 0;  // replies waiting for a release
};

class BandwidthRuns {
 public:
  // A new run for a hello just read, counted open until End.
  std::shared_ptr<BandwidthRun> Open(const morvelta::BandwidthTestHello& hello, int version,
                                     std::string reply);
  void End(BandwidthRun& run, const char* end);
  // A reply starts or stops waiting for a release.
  void Hold(bool held);

  BandwidthSummary Summary() const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<BandwidthRun>> runs_;
  uint64_t next_id_ = 1;
  BandwidthSummary summary_;
};

}  // namespace kxbroker
