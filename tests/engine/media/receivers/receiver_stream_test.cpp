// A receiver's stream: every packet through the media tap, control packets to the sender's
// signals, key requests once per run of failures, video drawn into the render window (also
// while the window changes), the stream's end, and formats a peer should not have sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/receivers/receivers_constants.h"
#include "tests/engine/media/receivers/receivers_fixture.h"
#include "tests/engine/media/video/render/recording_window.h"

namespace morvelta::testing {
namespace {

constexpr uint32_t kIntervalMs = 40;

// Encoded GSM blocks of a tone, as the peer's sender makes them.
std::vector<uint8_t> AudioPacket() {
  GsmEncoder encoder;
  EXPECT_EQ(encoder.Open(PcmFormat{}), 0);
  std::vector<int16_t> pcm(960);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 16) * 800 - 6000);
  std::vector<uint8_t> out(4096);
  const int n = encoder.Convert(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2,
                                out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

using ReceiverStreamTest = ReceiversTest;

TEST_F(ReceiverStreamTest, EveryPacketReachesTheTapAsCarried) {
  ReceiveTestChannel* channel = Connect(GoodFormat(), nullptr);
  Feed(channel, kPacketControl, {});
  Feed(channel, kPacketAudio, {1, 2, 3});
  Feed(channel, kPacketVideo, {9, 8});
  Sync(channel);
  const std::vector<TappedPacket> packets = tapped();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].type, KXP_CONTROL);
  EXPECT_TRUE(packets[0].bytes.empty());
  EXPECT_EQ(packets[1].type, KXP_AUDIO);
  EXPECT_EQ(packets[1].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(packets[2].type, KXP_VIDEO);
  EXPECT_EQ(packets[2].bytes, (std::vector<uint8_t>{9, 8}));
  for (const TappedPacket& packet : packets) EXPECT_EQ(packet.stream, "peer>");

  // A channel answers a payload longer than the receive buffer with its whole length but
  // copies only what fits: the tap is handed the copied bytes only.
  Feed(channel, kPacketAudio, std::vector<uint8_t>(kReceiveBufferBytes + 100, 7));
  Sync(channel);
  ASSERT_EQ(tapped().size(), 6u);
  EXPECT_EQ(tapped()[4].bytes.size(), kReceiveBufferBytes);

  // A tap turned off is not called.
  settings_.SetTrackSink(nullptr, nullptr);
  channel->Feed(kPacketAudio, {1});
  channel->Feed(kPacketControl, {1});  // a key request: the mark that it was handled
  ASSERT_TRUE(signals_.peer_key_request.Wait(10000));
  EXPECT_EQ(tapped().size(), 6u);
}

TEST_F(ReceiverStreamTest, ControlPacketsSignalTheSender) {
  ReceiveTestChannel* channel = Connect(GoodFormat(), nullptr);
  Feed(channel, kPacketControl, {0});
  Sync(channel);
  EXPECT_TRUE(signals_.peer_key_request.Wait(0));
  EXPECT_EQ(signals_.report.latest(), 0);

  Feed(channel, kPacketControl, {0x34, 0x12, 0xFF});
  Sync(channel);
  EXPECT_EQ(signals_.report.latest(), 0x1234);
  EXPECT_FALSE(signals_.peer_key_request.Wait(0));
  EXPECT_FALSE(signals_.ask_key_frame.Wait(0));
}

TEST_F(ReceiverStreamTest, BrokenVideoAsksForOneKeyFramePerRunOfFailures) {
  ReceiveTestChannel* channel = Connect(GoodFormat(), nullptr);
  test::TestVideoStream stream(kSide, kSide);
  struct Step {
    const char* what;
    test::Pieces pieces;
    bool asks;
  };
  const Step steps[] = {
      {"a piece without a trailer", {{1, 2}}, true},
      {"an undecodable frame in the same run", stream.GarbageFrame(kIntervalMs, 300), false},
      {"a good key frame ends the run", stream.NextFrame(kIntervalMs, true), false},
      {"an undecodable frame", stream.GarbageFrame(kIntervalMs, 300), true},
      {"a good frame", stream.NextFrame(kIntervalMs, true), false},
      {"a frame too large for the decoder",
       stream.FrameOfSize(kIntervalMs, kSide * kSide * 6 + 100, true), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    FeedPieces(channel, step.pieces);
    Sync(channel);
    EXPECT_EQ(signals_.ask_key_frame.Wait(0), step.asks);
  }
}

TEST_F(ReceiverStreamTest, FramesAreDrawnIntoTheRenderWindowAfterTheAudioDelay) {
  RecordingWindow window(kSide, kSide);
  ReceiveTestChannel* channel = Connect(GoodFormat(), window.window());
  test::TestVideoStream stream(kSide, kSide);
  FeedPieces(channel, stream.NextFrame(kIntervalMs, true));
  Sync(channel);
  // Without a player the frame is due 250 ms after it arrived: the scheduler's ticks before
  // then show nothing.
  Advance(200);
  EXPECT_TRUE(WaitUntil([&] { return receivers_->scheduler().count() == 1; }));
  EXPECT_EQ(window.presents(), 0);
  Advance(100);
  EXPECT_TRUE(WaitUntil([&] { return window.presents() >= 1; }));
  // The playout thread draws into the window until the receivers stop: stop them before it goes.
  receivers_.reset();
}

TEST_F(ReceiverStreamTest, AStreamEndingByItselfPostsItsName) {
  ReceiveTestChannel* channel = Connect(GoodFormat(), nullptr);
  Feed(channel, kPacketAudio, {1, 2});
  Sync(channel);
  channel->End();
  // A one-to-one call's stream: its end is the call's media failing, told right after.
  ASSERT_TRUE(WaitForPosts(2));
  const std::vector<HostPost> got = posts();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg, static_cast<uint32_t>(WM_KX_MEDIA));
  EXPECT_EQ(got[0].kind, static_cast<uintptr_t>(KXM_STREAM_ENDED));
  EXPECT_EQ(got[0].name, "peer>");
  EXPECT_EQ(got[1].msg, static_cast<uint32_t>(WM_KX_MEDIA));
  EXPECT_EQ(got[1].kind, static_cast<uintptr_t>(KXM_MEDIA_FAILED));
  ReceiverNode* receiver = Receiver("peer>");
  ASSERT_NE(receiver, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !receiver->active(); }));
  EXPECT_TRUE(receiver->GetTransferStats().ended);
  EXPECT_GE(channel->resets(), 1);

  // The program answers with "DisconnectReceiver", which posts nothing more.
  ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
  EXPECT_EQ(posts().size(), 2u);

  // Without a host window the name is freed by the engine (the leak check sees it).
  ReceiveTestChannel* lonely = Connect(GoodFormat(), nullptr, nullptr, "lonely", false);
  lonely->End();
  ReceiverNode* lonely_receiver = Receiver("lonely>");
  ASSERT_NE(lonely_receiver, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !lonely_receiver->active(); }));
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(ReceiverStreamTest, HostileFormatsLeaveThatPartOffAndTheOtherRunning) {
  ChoosePlaybackDevice();
  struct Case {
    const char* what;
    uint32_t width;
    uint32_t height;
    uint32_t fourcc;
    uint32_t audio_rate;
    uint32_t audio_block;
    int negotiation;
    bool video;
    bool audio;
  };
  constexpr uint32_t kBig = uint32_t{1} << 31;
  const Case cases[] = {
      {"good", 64, 64, kFourCcXc02, 8000, 1920, 0, true, true},
      {"largest", 1024, 1024, kFourCcXc02, 8000, 1920, 0, true, true},
      {"size 0", 0, 0, kFourCcXc02, 8000, 1920, 0, false, true},
      {"size 48", 48, 48, kFourCcXc02, 8000, 1920, 0, false, true},
      {"size 1040", 1040, 1040, kFourCcXc02, 8000, 1920, 0, false, true},
      {"size 16384", 16384, 16384, kFourCcXc02, 8000, 1920, 0, false, true},
      {"width 2^31", kBig, 64, kFourCcXc02, 8000, 1920, 0, false, true},
      {"not whole blocks", 72, 64, kFourCcXc02, 8000, 1920, 0, false, true},
      {"no FOURCC", 64, 64, 0, 8000, 1920, 0, false, true},
      {"rate 16000", 64, 64, kFourCcXc02, 16000, 1920, 0, true, false},
      {"block 0", 64, 64, kFourCcXc02, 8000, 0, 0, true, false},
      {"block 2^31", 64, 64, kFourCcXc02, 8000, kBig, 0, true, false},
      {"negotiation failed", 64, 64, kFourCcXc02, 8000, 1920, -1, false, false},
      {"unknown user", 64, 64, kFourCcXc02, 8000, 1920, -2, false, false},
  };
  test::TestVideoStream stream(kSide, kSide);
  const std::vector<uint8_t> audio_packet = AudioPacket();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaFormat format = GoodFormat();
    format.video_width = c.width;
    format.video_height = c.height;
    format.video_fourcc = c.fourcc;
    format.audio_rate_hz = c.audio_rate;
    format.audio_block_bytes = c.audio_block;
    session_.negotiation_answer = c.negotiation;
    RecordingWindow window(kSide, kSide);
    kx::Variant answer;
    ReceiveTestChannel* channel = Connect(format, window.window(), &answer);
    ReceiverNode* receiver = Receiver("peer>");
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(answer.array()[0].int_ptr() != 0, c.video);
    EXPECT_EQ(answer.array()[1].int_ptr() != 0, c.video);
    EXPECT_EQ(receiver->video_wanted(), c.video);
    EXPECT_EQ(receiver->audio_wanted(), c.audio);
    // The peer's frames of another size, and its audio, are handled without harm.
    const uint64_t blocks_before = audio_.BlocksAccepted();
    // The player drops the first blocks of a stream.
    for (int i = 0; i < 8; ++i) {
      if (i < 3) FeedPieces(channel, stream.NextFrame(kIntervalMs, i == 0));
      Feed(channel, kPacketAudio, audio_packet);
    }
    Sync(channel);
    Advance(20);
    audio_.Pump();
    EXPECT_EQ(audio_.BlocksAccepted() > blocks_before, c.audio);
    ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
  }
}

TEST_F(ReceiverStreamTest, ResetWindowWhileFramesAreDrawn) {
  RecordingWindow first(kSide, kSide);
  RecordingWindow second(kSide, kSide);
  ReceiveTestChannel* channel = Connect(GoodFormat(), first.window());
  std::atomic<bool> done{false};
  // One change after each draw, racing the next one; a change in a tight loop would keep the
  // renderer's lock from the scheduler.
  std::thread mover([&] {
    for (int i = 0; !done.load(); ++i) {
      const KXRenderWindow* next = i % 2 == 0 ? second.window() : first.window();
      EXPECT_EQ(Process(kOpExecute, "peer>\\ResetWindow", kx::Variant::FromPointer(next)),
                kNodeDone);
      const int shown = first.presents() + second.presents();
      while (!done.load() && first.presents() + second.presents() == shown) {
        std::this_thread::yield();
      }
    }
  });
  test::TestVideoStream stream(kSide, kSide);
  int shown = 0;
  for (int frame = 0; frame < 30; ++frame) {
    // The last frame of each batch of five is drawn after it arrived, whatever is skipped. The
    // peer made the first frame of a batch after the pause, as its interval says.
    if (frame % 5 == 0) shown = first.presents() + second.presents();
    const uint32_t interval_ms = frame > 0 && frame % 5 == 0 ? kIntervalMs + 400 : kIntervalMs;
    FeedPieces(channel, stream.NextFrame(interval_ms, frame == 0));
    Sync(channel);
    Advance(kIntervalMs);
    if (frame % 5 == 4) {
      Advance(400);
      EXPECT_TRUE(WaitUntil([&] { return first.presents() + second.presents() > shown; }));
    }
  }
  done = true;
  mover.join();
  EXPECT_GT(first.presents() + second.presents(), 0);
  EXPECT_EQ(Process(kOpExecute, "peer>\\ResetWindow", kx::Variant::Bstr("x")), kNodeBadArgument);
  EXPECT_EQ(Process(kOpGet, "peer>\\ResetWindow", kx::Variant::Int(0)), kNodeUnknownCommand);

  // After the last change the frames go to the chosen window only.
  ASSERT_EQ(Process(kOpExecute, "peer>\\ResetWindow", kx::Variant::FromPointer(second.window())),
            kNodeDone);
  const int first_before = first.presents();
  const int second_before = second.presents();
  FeedPieces(channel, stream.NextFrame(kIntervalMs, true));
  Sync(channel);
  Advance(400);
  EXPECT_TRUE(WaitUntil([&] { return second.presents() > second_before; }));
  EXPECT_EQ(first.presents(), first_before);
}

TEST_F(ReceiverStreamTest, ReceiversComeAndGoWhileTheSchedulerShowsFrames) {
  RecordingWindow window(kSide, kSide);
  test::TestVideoStream stream(kSide, kSide);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ReceiveTestChannel* channel = Connect(GoodFormat(), window.window());
    ReceiveTestChannel* other = Connect(GoodFormat(), window.window(), nullptr, "other");
    for (int frame = 0; frame < 5; ++frame) {
      FeedPieces(channel, stream.NextFrame(kIntervalMs, frame == 0));
      Feed(other, kPacketControl, {});
      Advance(100);
    }
    Sync(channel);
    // Removed while its queue is registered and ticked.
    ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
    ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("other>")), kNodeDone);
    EXPECT_EQ(receivers_->scheduler().count(), 0);
  }
  EXPECT_TRUE(posts().empty());
}

}  // namespace
}  // namespace morvelta::testing
