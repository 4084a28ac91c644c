/*
 * Sets a writing test thread against a reading second thread on one ProcessSettings object. The
 * reader loops until the atomic done flag is set and checks that what it gets is a value or pair
 * that was really written at some time. The writer sets done and joins before the shared locals go
 * out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/process/process_settings.h"

namespace morvelta {
namespace {

int TapA(void*, int, int, const uint8_t*, const char*) { return 1; }
int TapB(void*, int, int, const uint8_t*, const char*) { return 2; }

// A reader on a stream thread must never find the new callback with the old user value.
TEST(ProcessSettingsThreadsTest, TrackPairIsReplacedAsOneUnit) {
  ProcessSettings settings;
  int user_a = 0;
  int user_b = 0;
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  // Lets the writer hold back done until at least one read was made. Otherwise the loop could end
  // before the reader starts, and the test would pass without checking anything.
  std::atomic<int> reads{0};

  std::thread reader([&] {
    while (!done.load()) {
      // The pair is taken in one call and judged from that copy. Two separate calls could straddle
      // a replacement and report a mismatch that the settings did not cause.
      const TrackSink sink = settings.track_sink();
      const bool consistent = (sink.callback == nullptr && sink.user == nullptr) ||
                              (sink.callback == &TapA && sink.user == &user_a) ||
                              (sink.callback == &TapB && sink.user == &user_b);
      if (!consistent) mismatches.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    // Alternating the pairs makes each write change both halves, so a mixed pair such as TapB with
    // user_a can be told apart.
    if (i % 2 == 0) {
      settings.SetTrackSink(&TapA, &user_a);
    } else {
      settings.SetTrackSink(&TapB, &user_b);
    }
    settings.set_saturation(i);  // the words are written while others read them
  }
  while (reads.load() == 0) std::this_thread::yield();
  done.store(true);
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ProcessSettingsThreadsTest, WordsAreReadWhileWritten) {
  ProcessSettings settings;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const int32_t lmode = settings.lmode();
      EXPECT_TRUE(lmode == 1 || lmode == 2);
      const std::string name = settings.app_name();
      EXPECT_TRUE(name.empty() || name == "Brisvane" || name == "Other");
    }
  });
  for (int i = 0; i < 5000; ++i) {
    // Gives 1 for even and 2 for odd i, the two values the reader accepts. The name may also be
    // empty, since the reader can run before the first SetAppName.
    settings.set_lmode(1 + i % 2);
    settings.SetAppName(i % 2 ? "Brisvane" : "Other");
  }
  done.store(true);
  reader.join();
}

}  // namespace
}  // namespace morvelta
