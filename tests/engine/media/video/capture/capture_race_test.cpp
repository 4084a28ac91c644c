// The capture device on the live synthetic camera while the application connects, disconnects
// and changes the rate, the send thread reads and the sender broadcasts its capture rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/video/synthetic_camera_backend.h"
#include "tests/engine/media/video/capture/capture_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int kCycles = 15;
// Kept short so that the reader looks at the done flag again soon even while the device is
// disconnected and no frame event comes.
constexpr uint32_t kReaderWaitMs = 20;

using CaptureRaceTest = CaptureTest;

TEST_F(CaptureRaceTest, ConnectDisconnectAndRatesRaceTheReaderAndTheCaptureThread) {
  kx::SyntheticCameraBackend camera;
  MakeDevice(320, 240, &camera);
  ASSERT_EQ(Connect(kx::SyntheticCameraBackend::kDeviceName), 0);

  std::atomic<bool> done{false};
  std::atomic<int> frames_read{0};
  std::thread reader([&] {
    std::vector<uint8_t> encoder(320 * 240 * 3 / 2), preview(encoder.size());
    while (!done.load()) {
      // The result of the wait is ignored on purpose: a read is also tried after a timeout, so
      // reads fall into the time around Disconnect and Connect too. Only reads that return 0 are
      // counted.
      device_->frame_event().Wait(kReaderWaitMs);
      int32_t rate = 0;
      if (device_->ReadFrame(encoder.data(), preview.data(), &rate) == 0) ++frames_read;
    }
  });
  std::thread sender([&] {
    int32_t rate = 500;
    while (!done.load()) {
      kx::Variant value = kx::Variant::Int(rate);
      // Alternates between 500 and 3000 while the main thread sets 1000 + cycle, so two threads
      // write the same limit at once.
      source_->Broadcast(kKindVideoCapture, kOpSet, "CaptureFPS", &value);
      rate = rate == 500 ? 3000 : 500;
      std::this_thread::yield();
    }
  });

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    kx::Variant value = kx::Variant::Int(1000 + cycle);
    EXPECT_EQ(Command(kOpSet, "CaptureFPS", &value), kNodeDone);
    EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
    EXPECT_EQ(Command(kOpExecute, "Disconnect", &value), kNodeDone);
    EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
    // Taken after Disconnect and before Connect, so a frame read at once after the reconnect
    // already counts as progress.
    const int read_before = frames_read.load();
    EXPECT_EQ(Connect(kx::SyntheticCameraBackend::kDeviceName), 0);
    // The reader takes the frame events, so capture running again shows in what it reads.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameWaitMs);
    while (frames_read.load() == read_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Leaves the loop instead of using a fatal assertion, which would return from the test with
    // both threads still joinable; destroying a joinable std::thread ends the whole process.
    if (frames_read.load() == read_before) {
      ADD_FAILURE() << "no frame read after reconnect " << cycle;
      break;
    }
  }
  done.store(true);
  reader.join();
  sender.join();
  EXPECT_GT(frames_read.load(), 0);

  // Still delivering whole pictures afterwards.
  EXPECT_EQ(Command(kOpExecute, "CaptureFPS", nullptr), kNodeDone);
  ASSERT_TRUE(WaitFrame());
  // This result is dropped: a read takes the half the grabber is not writing, which can hold an
  // older picture or none. The read also switches the halves, so the next one finds a written
  // picture.
  ReadCode();
  ASSERT_TRUE(WaitFrame());
  EXPECT_TRUE(ReadCode().has_value());
}

TEST_F(CaptureRaceTest, DeletingTheDeviceWhileItCapturesSavesAndStops) {
  kx::SyntheticCameraBackend camera;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    MakeDevice(176, 144, &camera);
    ASSERT_EQ(Connect(kx::SyntheticCameraBackend::kDeviceName), 0);
    ASSERT_TRUE(WaitFrame());
    // Deleted without a Disconnect, so the destructor itself has to stop a stream that is still
    // running.
    device_.reset();
  }
  EXPECT_GT(camera.frames_drawn(), 0u);
}

}  // namespace
}  // namespace morvelta::testing
