// The stream node's statistics, flags, start format and host window, and the in-memory channel
// the media tests run on.
#include "engine/media/stream/stream_node.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/media/stream/net_media_channel.h"
#include "platform/sys/manual_clock.h"
#include "tests/engine/media/stream/memory_channel.h"

namespace morvelta::testing {
namespace {

// The node's protected operations, reached as its subclasses reach them.
class TestStream : public StreamNode {
 public:
  explicit TestStream(const kx::Clock& clock) : StreamNode("Stream", nullptr, clock) {}
  // Stopping here, not in the base destructor, keeps this class's Run in place for as long as a
  // thread could call it.
  ~TestStream() override { StopAndJoin(); }
  using StreamNode::CountTransfer;
  using StreamNode::EndStats;
  using StreamNode::MarkAlive;
  using StreamNode::ResetStats;

 protected:
  // Run returns at once, so the counters move only when a test calls the operations itself.
  uint32_t Run(void*) override { return 0; }
};

struct Post {
  uint32_t msg;
  uintptr_t kind;
  intptr_t payload;
};

// The user pointer is the second member of KXWindow, here the vector that collects the posts.
void Record(void* user, uint32_t msg, uintptr_t kind, intptr_t payload) {
  static_cast<std::vector<Post>*>(user)->push_back({msg, kind, payload});
}

TEST(StreamNode, StartsWithTheDefaultFormatAndNothingCounted) {
  kx::ManualClock clock(1000);
  TestStream stream(clock);
  const MediaFormat format = StreamNode::DefaultStartFormat();
  EXPECT_EQ(format.record_bytes, 28u);
  EXPECT_EQ(format.video_height, 240u);
  EXPECT_EQ(format.video_width, 320u);
  EXPECT_EQ(format.video_fourcc, kFourCcXc02);
  EXPECT_EQ(format.audio_rate_hz, 8000u);
  EXPECT_EQ(format.audio_tag, 49u);
  EXPECT_EQ(format.audio_block_bytes, 1920u);
  // A new node must hold the same format that the static function returns, compared as a whole.
  EXPECT_EQ(stream.start_format(), format);
  EXPECT_FALSE(stream.active());
  EXPECT_FALSE(stream.video_on());
  EXPECT_EQ(stream.current_rate(), 0);
  const TransferStats stats = stream.GetTransferStats();
  EXPECT_EQ(stats.bytes, 0u);
  EXPECT_FALSE(stats.ended);
}

TEST(StreamNode, StatisticsRunFromResetThroughTransferToTheEnd) {
  kx::ManualClock clock(0xFFFFF000);  // across the 32-bit wrap
  TestStream stream(clock);
  stream.ResetStats();
  stream.EndStats();  // nothing transferred yet: not ended, and connected for no time
  EXPECT_FALSE(stream.GetTransferStats().ended);
  EXPECT_EQ(stream.GetTransferStats().connected_ms, 0u);
  // This first transfer is 500 ms after the reset, but time is counted from the reset: counting
  // from here would give 0x2E0C below, not 0x3000.
  stream.CountTransfer(100, clock.NowMs() + 500);
  // Being alive moves the connected time without adding bytes; the later transfer then moves it
  // further.
  stream.MarkAlive(clock.NowMs() + 0x2000);
  // In 32 bits this time is 0x2000, less than the start of 0xFFFFF000, and only an unsigned
  // difference that wraps gives 0x3000.
  stream.CountTransfer(50, clock.NowMs() + 0x3000);
  TransferStats stats = stream.GetTransferStats();
  EXPECT_EQ(stats.bytes, 150u);
  EXPECT_EQ(stats.connected_ms, 0x3000u);
  EXPECT_FALSE(stats.ended);
  // This time bytes have been counted, so the end takes hold, unlike the call right after the
  // reset.
  stream.EndStats();
  stream.MarkAlive(clock.NowMs() + 0x9000);  // after the end nothing moves
  stats = stream.GetTransferStats();
  EXPECT_TRUE(stats.ended);
  EXPECT_EQ(stats.connected_ms, 0x3000u);
}

TEST(StreamNode, PostsToACopyOfTheHostWindowOrReportsThereIsNone) {
  kx::ManualClock clock;
  TestStream stream(clock);
  // Before any window is set, a post must report false, so the caller can tell that no one heard
  // it.
  EXPECT_FALSE(stream.PostToHost(KXM_STREAM_ENDED, 0));
  std::vector<Post> posts;
  {
    const KXWindow window{&Record, &posts};
    stream.SetHostWindow(&window);
  }  // the program's struct is gone; the copy stays
  EXPECT_TRUE(stream.PostToHost(KXM_STREAM_ENDED, 7));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].msg, static_cast<uint32_t>(WM_KX_MEDIA));
  EXPECT_EQ(posts[0].kind, static_cast<uintptr_t>(KXM_STREAM_ENDED));
  EXPECT_EQ(posts[0].payload, 7);
  // User data without a function is no window: the post fails just as it does after the null
  // pointer below.
  const KXWindow no_post{nullptr, &posts};
  stream.SetHostWindow(&no_post);
  EXPECT_FALSE(stream.PostToHost(KXM_STREAM_ENDED, 0));
  stream.SetHostWindow(nullptr);
  EXPECT_FALSE(stream.PostToHost(KXM_STREAM_ENDED, 0));
  // Neither failed post reached Record, so the count stays at the one that succeeded.
  EXPECT_EQ(posts.size(), 1u);
}

TEST(MemoryChannel, KeepsWhatIsSentAnswersTheScriptAndReadsBackWhatIsFed) {
  MemoryChannel channel;
  // Two answers for three sends: the first two fail and the third, with the script used up, is
  // kept.
  channel.ScriptSends({-2, -3});
  const uint8_t data[] = {1, 2, 3};
  uint32_t budget = 50;
  EXPECT_EQ(channel.Send(data, 3, 2, &budget), -2);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(channel.Send(data, 3, 2, &budget), -3);
  EXPECT_EQ(channel.Send(data, 3, 2, &budget), 3);
  // Refused calls count too, so three calls stand against one kept frame.
  EXPECT_EQ(channel.send_calls(), 3);
  ASSERT_EQ(channel.sent().size(), 1u);
  EXPECT_EQ(channel.sent()[0].bytes, std::vector<uint8_t>({1, 2, 3}));

  uint8_t track = 0;
  uint8_t buffer[2];
  // An empty queue answers -2 at once, and the null budget is fine because this channel does not
  // read it.
  EXPECT_EQ(channel.Receive(buffer, 2, &track, nullptr), -2);
  EXPECT_FALSE(channel.GetWaitHandle().event->IsSet());
  channel.Feed(255, {9, 8, 7});
  EXPECT_TRUE(channel.GetWaitHandle().event->IsSet());
  EXPECT_EQ(channel.Receive(buffer, 2, &track, nullptr), 3);  // the length, 2 copied
  EXPECT_EQ(track, 255);
  // Of {9, 8, 7} the first two bytes fit, so the last one in the buffer is 8.
  EXPECT_EQ(buffer[1], 8);
  // Taking the only frame clears the event, although part of that frame did not fit.
  EXPECT_FALSE(channel.GetWaitHandle().event->IsSet());
}

TEST(NetMediaChannel, PassesCallsToTheWrappedChannelOfItsDirection) {
  kx::ManualClock clock(1000);
  auto send_channel = std::make_unique<SendChannel>(clock);
  auto receive_channel = std::make_unique<ReceiveChannel>(clock);
  // The descriptors are read before the moves below, which leave both pointers null; they then
  // show that each wrapper returns its own channel's handle.
  const int send_fd = send_channel->GetWaitHandle().fd;
  const int receive_fd = receive_channel->GetWaitHandle().fd;
  NetMediaChannel sending(std::move(send_channel));
  NetMediaChannel receiving(std::move(receive_channel));
  EXPECT_EQ(sending.GetWaitHandle().fd, send_fd);
  EXPECT_EQ(receiving.GetWaitHandle().fd, receive_fd);
  uint8_t buffer[4] = {};
  uint8_t track = 0;
  uint32_t budget = 0;
  // Idle channels fail, and so does the other direction.
  EXPECT_EQ(sending.Send(buffer, 4, 2, &budget), -1);
  EXPECT_EQ(sending.Receive(buffer, 4, &track, &budget), -1);
  EXPECT_EQ(receiving.Send(buffer, 4, 2, &budget), -1);
  // Nothing is checked after these calls: resetting an idle channel of either direction only has
  // to return.
  sending.Reset();
  receiving.Reset();
}

}  // namespace
}  // namespace morvelta::testing
