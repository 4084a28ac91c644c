// Pushes from a player thread racing the send thread's GetFrame and ReleaseFrame, window
// changes and the sender's rate broadcasts (under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/video/block_code.h"
#include "tests/engine/media/video/source/source_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int kPushes = 80;
// The send thread reads at least this many frames while the pushes go on: on a loaded machine
// it may get no processor during the first 80, so pushing goes on until it has (bounded).
constexpr int kMinReads = 5;
constexpr auto kMaxPushTime = std::chrono::seconds(10);

TEST_F(SourceTest, PushesRaceGetFrameWindowChangesAndRates) {
  RecordingWindow first(160, 120), second(320, 240);
  ASSERT_EQ(OpenPushed(160, 120, first.window()), 0);
  ASSERT_EQ(SetFormat(RgbHeader(320, 240, 24), 1500), kNodeDone);
  std::vector<std::vector<uint8_t>> frames;
  for (uint16_t i = 0; i < 4; ++i) frames.push_back(Rgb24Picture(320, 240, i));

  std::atomic<bool> done{false};
  std::atomic<int> whole{0}, torn{0};
  std::thread send([&] {
    while (!done.load()) {
      if (!pushed_->GetWaitHandle()->Wait(5)) continue;
      const uint8_t* frame = pushed_->GetFrame(nullptr);
      if (frame == nullptr) continue;
      kx::BlockCode code;
      (kx::ReadBlockCode(frame, 160, 120, 160, &code) && code.time_ms == 4321 ? whole : torn)++;
      pushed_->ReleaseFrame();
    }
  });
  std::thread application([&] {
    bool flip = false;
    while (!done.load()) {
      kx::Variant address = kx::Variant::UIntPtr(
          reinterpret_cast<uintptr_t>(flip ? first.window() : second.window()));
      Pushed(kOpExecute, "ResetWindow", &address);
      kx::Variant fps = kx::Variant::Int(flip ? 500 : 1500);
      sender_->Broadcast(kKindVideoCapture, kOpSet, "CaptureFPS", &fps);
      flip = !flip;
      std::this_thread::yield();
    }
  });
  const auto give_up = std::chrono::steady_clock::now() + kMaxPushTime;
  for (int i = 0; i < kPushes || (whole.load() + torn.load() < kMinReads &&
                                  std::chrono::steady_clock::now() < give_up);
       ++i) {
    ASSERT_EQ(Push(frames[static_cast<size_t>(i) % frames.size()]), kNodeDone);
    std::this_thread::yield();
  }
  done.store(true);
  send.join();
  application.join();
  EXPECT_GT(whole.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace morvelta::testing
