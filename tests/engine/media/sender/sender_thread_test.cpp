// The send thread against an in-memory channel: what a peer sees on the stream after each
// Start, key-frame requests both ways, keep-alives, failing writes, the rate step and the
// encoder's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/video/codec/compress_fault_switch.h"
#include "tests/engine/media/sender/sender_fixture.h"
#include "tests/engine/media/video/render/recording_window.h"

namespace morvelta::testing {
namespace {

using SendThread = SenderTest;

// Frames to wait for: the channel is in memory, so a bounded wait only guards a hang.
auto HasFrames(size_t n) {
  return [n](const std::vector<ChannelFrame>& sent) { return VideoFrames(sent).size() >= n; };
}
auto HasTrack(uint8_t track, size_t n, int length = -1) {
  return
      [=](const std::vector<ChannelFrame>& sent) { return CountTrack(sent, track, length) >= n; };
}

TEST_F(SendThread, EachStartBeginsWithAKeyFrameAndDropsTheFirstFiveAudioBlocks) {
  Start(StreamNode::DefaultStartFormat());
  AddPushedVideo("Player");
  AddPushedAudio("Mic");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    MemoryChannel* channel = Connect();
    ASSERT_TRUE(sender_->active());
    for (int i = 0; i < 8; ++i) PushSound("Mic", static_cast<int16_t>(100 * i));
    ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketAudio, 3)));
    for (uint16_t i = 0; i < 3; ++i) {
      PushPicture("Player", i);
      ASSERT_TRUE(channel->WaitForSent(HasFrames(i + 1u)));
    }
    const auto sent = channel->sent();
    const auto frames = VideoFrames(sent);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].key);
    EXPECT_FALSE(frames[1].key);
    EXPECT_FALSE(frames[2].key);
    EXPECT_EQ(frames[0].number, 0);
    EXPECT_EQ(frames[2].number, 2);
    EXPECT_EQ(CountTrack(sent, kPacketAudio), 3u);
    if (start == 0) {
      // The five blocks dropped never reached the encoder: the first block sent is coded as a
      // fresh encoder codes it, so that the peer's decoder starts in step with the encoder.
      GsmEncoder fresh;
      ASSERT_EQ(fresh.Open(PcmFormat{}), 0);
      const std::vector<int16_t> sixth(640, 500);
      std::vector<uint8_t> expected(4096);
      const int n = fresh.Convert(
          std::span(reinterpret_cast<const uint8_t*>(sixth.data()), sixth.size() * 2), expected);
      ASSERT_GT(n, 0);
      expected.resize(static_cast<size_t>(n));
      for (const ChannelFrame& frame : sent) {
        if (frame.track != kPacketAudio) continue;
        EXPECT_EQ(frame.bytes, expected);
        break;
      }
    }
    sender_->Disconnect();
    EXPECT_FALSE(sender_->active());
    EXPECT_TRUE(channel_deleted_.load());
    EXPECT_TRUE(sender_->GetTransferStats().ended);
  }
  sender_->StopSending();
}

TEST_F(SendThread, KeyFrameRequestsBothWays) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
  AddPushedVideo("Player");
  MemoryChannel* channel = Connect();
  PushPicture("Player", 0);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(1)));
  PushPicture("Player", 1);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(2)));
  // The peer asks: the next frame is a key frame.
  sender_->signals().peer_key_request.Set();
  PushPicture("Player", 2);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(3)));
  const auto frames = VideoFrames(channel->sent());
  EXPECT_FALSE(frames[1].key);
  EXPECT_TRUE(frames[2].key);

  // This side asks, directly or through "QueryKey": one byte 0 on the control track each.
  sender_->signals().ask_key_frame.Set();
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, 1)));
  ASSERT_EQ(Process(kOpExecute, "QueryKey", kx::Variant()), kNodeDone);
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, 2)));
  for (const ChannelFrame& f : channel->sent()) {
    if (f.track == kPacketControl) {
      EXPECT_EQ(f.bytes, std::vector<uint8_t>{0});
    }
  }
  sender_->StopSending();
}

TEST_F(SendThread, KeepAlivesWhenIdleAndForAudioBlocksThatMayNotBeSent) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/false, /*audio=*/true);
  AddPushedAudio("Mic");
  MemoryChannel* channel = Connect();
  // Nothing to send: after the 1000 ms idle wait the stream hears a keep-alive.
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, 1, 0)));
  EXPECT_EQ(sender_->GetTransferStats().bytes, 0u);

  // Neither medium may be sent: every captured block becomes a keep-alive instead.
  ASSERT_EQ(Process(kOpSet, "EnabledDevices",
                    kx::Variant::Array({kx::Variant::Int(0), kx::Variant::Int(0)})),
            kNodeDone);
  const size_t before = CountTrack(channel->sent(), kPacketControl, 0);
  for (int i = 0; i < 3; ++i) PushSound("Mic", 1000);
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, before + 3, 0)));
  EXPECT_EQ(CountTrack(channel->sent(), kPacketAudio), 0u);
  sender_->StopSending();
}

TEST_F(SendThread, WritesThatFailBlockOrAreRefused) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/false, /*audio=*/false);
  MemoryChannel* channel = Connect();

  // -2: not written within the budget; the packet stays and goes out on the next try.
  channel->ScriptSends({-2, -2});
  sender_->signals().ask_key_frame.Set();
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, 1, 1)));
  EXPECT_EQ(channel->send_calls(), 3);

  // -3: the track is not carried; the packet keeps its slot until the next packet's signal.
  channel->ScriptSends({-3});
  sender_->signals().ask_key_frame.Set();
  ASSERT_TRUE(channel->WaitForSendCalls(4));
  EXPECT_EQ(CountTrack(channel->sent(), kPacketControl, 1), 1u);
  sender_->signals().ask_key_frame.Set();
  ASSERT_TRUE(channel->WaitForSent(HasTrack(kPacketControl, 3, 1)));

  // -1: sending ends, the channel is deleted and the program hears of it with lParam 0.
  EXPECT_TRUE(posts().empty());
  channel->ScriptSends({-1});
  sender_->signals().ask_key_frame.Set();
  ASSERT_TRUE(WaitForPosts(1));
  const HostPost post = posts()[0];
  EXPECT_EQ(post.msg, static_cast<uint32_t>(WM_KX_MEDIA));
  EXPECT_EQ(post.kind, static_cast<uintptr_t>(KXM_STREAM_ENDED));
  EXPECT_EQ(post.payload, 0);
  EXPECT_FALSE(sender_->active());
  EXPECT_TRUE(channel_deleted_.load());
  // Disconnect after the end has nothing to hand over, and does not wait.
  sender_->Disconnect();
  sender_->StopSending();
}

// Nine frames make a step in the low-rate profile without audio (9 × 100 ≥ 3 × 300).
class RateStepTest : public SenderTest {
 protected:
  // `blocked_writes` writes time out first, 50 ms each.
  int32_t TargetAfterAStep(int32_t report, int blocked_writes = 0) {
    Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
    AddPushedVideo("Player");
    MemoryChannel* channel = Connect(/*low_rate=*/true);
    channel->ScriptSends(std::vector<int>(static_cast<size_t>(blocked_writes), -2));
    EXPECT_EQ(sender_->target_rate(), 66);  // 100 / 2 + 16
    EXPECT_EQ(sender_->capture_rate(), 300);
    sender_->signals().report.StoreLatest(report);
    for (uint16_t i = 0; i < 9; ++i) {
      // The packets per second come from a window older than 2000 ms.
      if (i == 8) clock_.Advance(std::chrono::milliseconds(2500));
      PushPicture("Player", i);
      EXPECT_TRUE(channel->WaitForSent(HasFrames(i + 1u)));
    }
    sender_->StopSending();
    return sender_->target_rate();
  }
};

TEST_F(RateStepTest, AQuietPeerRaisesTheTarget) {
  EXPECT_EQ(TargetAfterAStep(0), 72);  // 66 × 1.08 + 1
}

TEST_F(RateStepTest, BlockedWritesCutTheTarget) {
  // 40 × 50 ms in a window of 2500 ms: 800 ms blocked per second.
  EXPECT_EQ(TargetAfterAStep(0, 40), 49);  // 66 × 0.75
}

TEST_F(RateStepTest, AReportOver10000CutsTheTargetAtTheNextStep) {
  EXPECT_EQ(TargetAfterAStep(20000), 46);
  EXPECT_EQ(sender_->signals().report.value(), 20000);
  EXPECT_EQ(sender_->signals().report.change(), 20000);
}

TEST_F(SendThread, ACompressFailureIsRetriedAsAKeyFrameAndADoubleOneForcesTheNextKey) {
  Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
  AddPushedVideo("Player");
  MemoryChannel* channel = Connect();
  PushPicture("Player", 0);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(1)));

  // One failure: the codec tries again as a key frame, and that frame goes out.
  FailNextCompressCalls(1);
  PushPicture("Player", 1);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(2)));
  EXPECT_TRUE(VideoFrames(channel->sent())[1].key);

  // Two: no frame; the sender asks its encoder for a key frame next.
  FailNextCompressCalls(2);
  PushPicture("Player", 2);
  PushPicture("Player", 3);  // may meet the failed frame still in flight: then dropped
  for (uint16_t i = 4; VideoFrames(channel->sent()).size() < 3 && i < 40; ++i) {
    PushPicture("Player", i);
    channel->WaitForSent(HasFrames(3), std::chrono::milliseconds(200));
  }
  FailNextCompressCalls(0);
  const auto frames = VideoFrames(channel->sent());
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(frames[2].key);
  EXPECT_EQ(frames[2].number, 2);  // the failed frame took no number
  sender_->StopSending();
}

TEST_F(SendThread, AFrameTooLargeForTheSlotsIsDroppedAndTheNextOneIsAKeyFrame) {
  MediaFormat big = StreamNode::DefaultStartFormat();
  big.video_width = big.video_height = 1024;
  Start(big, /*video=*/true, /*audio=*/false);
  // The preview tells when the send thread has taken a picture.
  RecordingWindow preview(64, 64);
  AddPushedVideo("Player", 1024, 1024, preview.window());
  MemoryChannel* channel = Connect();
  PushPicture("Player", 0);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(1)));
  PushPicture("Player", 1);
  ASSERT_TRUE(channel->WaitForSent(HasFrames(2)));
  ASSERT_FALSE(VideoFrames(channel->sent())[1].key);

  // Noise at a high rate compresses to more than 43 pieces of 1200 bytes and a last one of
  // 65,500.
  ASSERT_EQ(sender_->encoder().SetRate(100000), 100000u);
  std::vector<uint8_t> noise(size_t{1024} * 1024 * 3);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const int presents = preview.presents();
  PushBytes("Player", noise);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (preview.presents() == presents && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_GT(preview.presents(), presents);
  // Pictures that meet the noise still in flight are dropped; the first one sent after it is
  // a key frame.
  for (uint16_t i = 2; VideoFrames(channel->sent()).size() < 3 && i < 40; ++i) {
    PushPicture("Player", i);
    channel->WaitForSent(HasFrames(3), std::chrono::milliseconds(300));
  }
  const auto frames = VideoFrames(channel->sent());
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(frames[2].key);
  EXPECT_EQ(frames[2].number, 2);  // the dropped frame took no number
  EXPECT_TRUE(sender_->active());  // the stream goes on
  EXPECT_TRUE(posts().empty());
  sender_->StopSending();
}

}  // namespace
}  // namespace morvelta::testing
