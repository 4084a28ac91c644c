// The echo control is called from the receive threads, the send thread and the application's
// thread at once; every call must hold the lock (checked under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/media/audio/echo/echo_control.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

TEST(EchoControlThreads, FarNearAndModeChangesInterleave) {
  constexpr int kN = 960;
  constexpr int kRounds = 150;
  kx::ManualClock clock(0);
  kx::SeededRandom random(9);
  EchoControl control(clock, random);
  control.SetMode(3);
  control.Open(kN, 120);

  std::atomic<bool> stop{false};
  std::thread far_thread([&] {
    std::vector<int16_t> far(kN);
    for (int i = 0; !stop.load(); ++i) {
      for (int t = 0; t < kN; ++t) far[t] = static_cast<int16_t>((t * 37 + i) % 4000 - 2000);
      clock.Advance(std::chrono::milliseconds(120));
      control.PutFarEnd(far, 240);
    }
  });
  std::thread mode_thread([&] {
    for (uint32_t m = 0; !stop.load(); m = (m + 1) % 5) {
      control.SetMode(m);
      std::this_thread::yield();
    }
  });
  std::vector<int16_t> near(kN);
  for (int i = 0; i < kRounds; ++i) {
    for (int t = 0; t < kN; ++t) near[t] = static_cast<int16_t>((t * 13 + i) % 2000 - 1000);
    control.ProcessNearEnd(near, static_cast<uint32_t>(clock.NowMs()));
    if (i % 40 == 0) control.Open(kN, 120);
  }
  stop.store(true);
  far_thread.join();
  mode_thread.join();
  control.Close();
  EXPECT_FALSE(control.active());
}

}  // namespace
}  // namespace morvelta
