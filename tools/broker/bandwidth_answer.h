#pragma once

// How the broker answers "BANDWIDTH_TEST" hellos, set per run on the command line and changed
// by the control connection. The same keys serve both (without the "bwt-" of the options):
//
//   reply accept|silent|N   the reply's result byte (accept = 0; 1 busy; any other refuses),
//                           or no reply at all: the connection is held open without a word
//   busy N                  the next N hellos are answered busy (1) before the reply applies
//   wrong-length off|K      downward: after K good frames one frame announces another length,
//                           then nothing more is sent until the client closes
//   after-reply send|silent after an accepting reply: run the packets, or send and read
//                           nothing until the client closes
//   hold on|off             each reply waits for the next release (the control connection's
//                           "bwt-release"; "hold off" releases too)
//
// Threads: BandwidthAnswer and BandwidthDecision are values; BandwidthAnswers may be used from
// any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kxbroker {

struct BandwidthAnswer {
  bool reply = true;   // false: no reply
  uint8_t result = 0;  // the reply's byte 0
  uint32_t busy_first = 0;
  int64_t wrong_length_after = -1;  // -1: never
  bool silent_after_reply = false;
  bool hold = false;
};

// Whether `key` is one of the keys above.
bool IsBandwidthAnswerKey(std::string_view key);
// Applies one key; false with `error` saying what is wrong (`answer` unchanged then).
bool ApplyBandwidthAnswer(std::string_view key, std::string_view value, BandwidthAnswer& answer,
                          std::string& error);
// "accept", "silent" or the result byte.
std::string FormatBandwidthReply(bool reply, uint8_t result);

// The answer to one hello.
struct BandwidthDecision {
  bool reply = true;
  uint8_t result = 0;
  int64_t wrong_length_after = -1;
  bool silent_after_reply = false;
  bool hold = false;
  // With `hold`: the reply goes out once the release count has passed this.
  uint64_t releases_seen = 0;
};

class BandwidthAnswers {
 public:
  explicit BandwidthAnswers(const BandwidthAnswer& initial = {}) : answer_(initial) {}

  bool Apply(std::string_view key, std::string_view value, std::string& error);
  // The answer to the next hello: busy while the busy count lasts (using one up), else the
  // reply that is set.
  BandwidthDecision Next();
  // Lets every held reply go.
  void Release();
  bool Released(const BandwidthDecision& decision) const {
    return releases_.load(std::memory_order_acquire) > decision.releases_seen;
  }

 private:
  mutable std::mutex mutex_;
  BandwidthAnswer answer_;
  std::atomic<uint64_t> releases_{0};
};

}  // namespace kxbroker
