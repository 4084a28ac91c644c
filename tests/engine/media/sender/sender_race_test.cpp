// Sources added and removed while the send thread dispatches their frames and broadcasts to
// them, and pictures pushed faster than the encoder takes them (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/packet/media_packet_types.h"
#include "tests/engine/media/sender/sender_fixture.h"

namespace morvelta::testing {
namespace {

using SenderRace = SenderTest;

constexpr int kRounds = 6;
constexpr int kSourceCycles = 12;

TEST_F(SenderRace, SourcesComeAndGoWhileTheSendThreadServesAndBroadcasts) {
  Start(StreamNode::DefaultStartFormat());
  AddPushedVideo("Player");
  AddPushedAudio("Mic");
  std::atomic<bool> done{false};
  // The program's file player pushes from its own thread.
  std::thread player([&] {
    for (uint16_t i = 0; !done.load(); ++i) {
      PushPicture("Player", i);
      PushSound("Mic", static_cast<int16_t>(i));
      std::this_thread::yield();
    }
  });
  // The program adds and removes sources; each one pushes while it lives.
  std::thread program([&] {
    for (int i = 0; i < kSourceCycles; ++i) {
      const std::string video = "V" + std::to_string(i);
      const std::string audio = "A" + std::to_string(i);
      kx::Variant args = kx::Variant::Array({kx::Variant::Bstr(video), kx::Variant::Int(0)});
      EXPECT_EQ(Process(kOpExecute, "AddVideoCaptureExt", &args), kNodeDone);
      EXPECT_EQ(Process(kOpExecute, "AddAudioCaptureExt", kx::Variant::Bstr(audio)), kNodeDone);
      kx::Variant fps = kx::Variant::Int(1000 + i);
      EXPECT_EQ(Process(kOpSet, video + "\\CaptureFPS", &fps), kNodeDone);
      EXPECT_EQ(Process(kOpExecute, "RemoveVideoCapture", kx::Variant::Bstr(video)), kNodeDone);
      EXPECT_EQ(Process(kOpExecute, "RemoveAudioCapture", kx::Variant::Bstr(audio)), kNodeDone);
    }
  });
  // Each Start and Stop broadcasts to the sources.
  for (int round = 0; round < kRounds; ++round) {
    MemoryChannel* channel = Connect();
    channel->WaitForSent(
        [](const std::vector<ChannelFrame>& sent) { return VideoFrames(sent).size() >= 2; });
    sender_->Disconnect();
  }
  program.join();
  done.store(true);
  player.join();
  sender_->StopSending();
  for (int i = 0; i < kSourceCycles; ++i) {
    EXPECT_EQ(sender_->FindChild("V" + std::to_string(i)), nullptr);
  }
}

// The program's AVI player pushes its frames from a thread of its own (its one request off the
// main thread), as [length, address], while the main thread adds and removes other sources.
TEST_F(SenderRace, FramesPushedFromAThreadWhileTheMainThreadAddsAndRemovesSources) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
  AddPushedVideo("VideoCaptureSlot");
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  // A 320 x 240 RGB24 picture, as AddPushedVideo announced.
  const std::vector<uint8_t> picture(320 * 240 * 3, 0x80);
  std::thread player([&] {
    while (!done.load()) {
      kx::Variant frame = kx::Variant::Array({kx::Variant::I4(static_cast<int32_t>(picture.size())),
                                              kx::Variant::FromPointer(picture.data())});
      EXPECT_EQ(Process(kOpExecute, "VideoCaptureSlot\\PushData", &frame), kNodeDone);
      pushed.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kSourceCycles; ++i) {
    const std::string video = "V" + std::to_string(i);
    kx::Variant args = kx::Variant::Array({kx::Variant::Bstr(video), kx::Variant::UIntPtr(0)});
    EXPECT_EQ(Process(kOpExecute, "AddVideoCapture", &args), kNodeDone);
    EXPECT_EQ(Process(kOpExecute, "AddAudioCapture", kx::Variant::Bstr("A" + std::to_string(i))),
              kNodeDone);
    // A push went through meanwhile (a bounded wait).
    const int before = pushed.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pushed.load() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    EXPECT_EQ(Process(kOpExecute, "RemoveVideoCapture", kx::Variant::Bstr(video)), kNodeDone);
    EXPECT_EQ(Process(kOpExecute, "RemoveAudioCapture", kx::Variant::Bstr("A" + std::to_string(i))),
              kNodeDone);
  }
  done.store(true);
  player.join();
  EXPECT_GT(pushed.load(), kSourceCycles);
  EXPECT_NE(sender_->FindChild("VideoCaptureSlot"), nullptr);
  EXPECT_EQ(sender_->FindChild("V0"), nullptr);
  sender_->StopSending();
}

TEST_F(SenderRace, PicturesPushedFasterThanTheEncoderTakesThem) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
  AddPushedVideo("Player");
  MemoryChannel* channel = Connect();
  // Every push rewrites the source's buffers while the encoder may still compress the
  // previous frame; frames in flight make the sender drop pictures, never tear them.
  for (uint16_t i = 0; i < 200 && VideoFrames(channel->sent()).size() < 10; ++i) {
    PushPicture("Player", i);
  }
  ASSERT_TRUE(channel->WaitForSent(
      [](const std::vector<ChannelFrame>& sent) { return VideoFrames(sent).size() >= 1; }));
  EXPECT_TRUE(VideoFrames(channel->sent())[0].key);
  sender_->StopSending();
}

}  // namespace
}  // namespace morvelta::testing
