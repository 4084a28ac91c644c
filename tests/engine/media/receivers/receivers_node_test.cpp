// The receivers' commands: connecting and removing streams (the 65th, unknown names), the
// statistics and rates, the playback device, participants and a receiver's format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/media/receivers/receivers_constants.h"
#include "tests/engine/media/receivers/receivers_fixture.h"

namespace morvelta::testing {
namespace {

using ReceiversNodeTest = ReceiversTest;

// Follows one stream from connect to removal. The three request slots (window, host, event id)
// come back as two non-zero pointers and the peer's name.
TEST_F(ReceiversNodeTest, ConnectAnswersTheRendererAndPeerAndDisconnectRemovesByNodeName) {
  kx::Variant answer;
  Connect(GoodFormat(), nullptr, &answer);
  ASSERT_TRUE(answer.IsArrayOfVariants());
  ASSERT_EQ(answer.array().size(), 3u);
  EXPECT_NE(answer.array()[0].int_ptr(), 0);
  EXPECT_NE(answer.array()[1].int_ptr(), 0);
  EXPECT_EQ(answer.array()[2].bstr(), "peer");
  // The session is asked for a format exactly once, for this peer.
  EXPECT_EQ(session_.negotiated_for, std::vector<std::string>{"peer"});
  ASSERT_NE(Receiver("peer>"), nullptr);
  EXPECT_TRUE(Receiver("peer>")->active());

  // The stream was handed over once: a second connect finds none.
  kx::Variant again = kx::Variant::Array(
      {kx::Variant::FromPointer(nullptr), kx::Variant::FromPointer(nullptr), kx::Variant::Int(0)});
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &again), kNodeBadArgument);

  // The node is called "peer>", so the bare peer name finds nothing, just like an unknown name or
  // a number. None of the three refusals may disturb the open receiver, which the fourth call then
  // removes.
  EXPECT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer")), kNodeBadArgument);
  EXPECT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("nobody>")),
            kNodeBadArgument);
  EXPECT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Int(1)), kNodeBadArgument);
  EXPECT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
  EXPECT_EQ(receivers_->receiver_count(), 0);
  EXPECT_EQ(Receiver("peer>"), nullptr);
  // Checked without waiting: the channel must already be destroyed when the command returns.
  EXPECT_TRUE(channel_deleted_);
  // Removed by the program: nothing is posted.
  EXPECT_TRUE(posts().empty());
}

// Each row breaks one thing: the value's type, the array's length, the type of an element, the
// operation or the command name. A known command under the wrong operation answers
// kNodeUnknownCommand, while a bad value under the right one answers kNodeBadArgument.
TEST_F(ReceiversNodeTest, MalformedRequestsAnswerAsTheTreeDoes) {
  struct Case {
    const char* what;
    int op;
    const char* command;
    kx::Variant value;
    int expected;
  };
  const kx::Variant no_window = kx::Variant::FromPointer(nullptr);
  const Case cases[] = {
      {"connect not an array", kOpExecute, "ConnectReceiver", kx::Variant::Int(0),
       kNodeBadArgument},
      {"connect of two", kOpExecute, "ConnectReceiver", kx::Variant::Array({no_window, no_window}),
       kNodeBadArgument},
      {"connect with a text id", kOpExecute, "ConnectReceiver",
       kx::Variant::Array({no_window, no_window, kx::Variant::Bstr("x")}), kNodeBadArgument},
      {"connect as a get", kOpGet, "ConnectReceiver", kx::Variant(), kNodeUnknownCommand},
      {"disconnect as a set", kOpSet, "DisconnectReceiver", kx::Variant::Bstr("peer>"),
       kNodeUnknownCommand},
      {"received data as a set", kOpSet, "GetReceivedData", kx::Variant::Int(0),
       kNodeUnknownCommand},
      {"playback device of a number", kOpSet, "PlaybackDevice", kx::Variant::Int(1),
       kNodeBadArgument},
      {"status of a number", kOpGet, "ParticipantStatus", kx::Variant::Int(1), kNodeBadArgument},
      {"status of three", kOpSet, "ParticipantStatus",
       kx::Variant::Array({kx::Variant::Bstr("a"), kx::Variant::Int(1), kx::Variant::Int(2)}),
       kNodeBadArgument},
      {"unknown command", kOpGet, "Nothing", kx::Variant(), kNodeUnknownCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Process takes a pointer it may write through, so each row works on a copy of its const
    // value.
    kx::Variant value = c.value;
    EXPECT_EQ(Process(c.op, c.command, &value), c.expected);
  }
  // No refused connect may leave a receiver behind.
  EXPECT_EQ(receivers_->receiver_count(), 0);
}

// Here the third connect argument is an event id other than 0, so name and stream come from that
// event and not from the session's own stream.
TEST_F(ReceiversNodeTest, SixtyFourStreamsAtMostAndParticipantsNeedANewParticipantEvent) {
  const kx::Variant no_window = kx::Variant::FromPointer(nullptr);
  session_.negotiated = GoodFormat();
  // A participant event that is not a new participant opens nothing.
  session_.events[7] = ParticipantEvent{2, "late", std::make_unique<ReceiveTestChannel>(), 0};
  kx::Variant changed = kx::Variant::Array({no_window, no_window, kx::Variant::Int(7)});
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &changed), kNodeBadArgument);
  // Event 8 was never registered, so the lookup itself fails; event 7 above exists but has the
  // wrong kind.
  kx::Variant unknown = kx::Variant::Array({no_window, no_window, kx::Variant::Int(8)});
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &unknown), kNodeBadArgument);

  // The bound is inclusive on purpose: 65 events get ids 100 to 164, one more than there are
  // places.
  for (int i = 0; i <= kMaxReceivers; ++i) {
    const int32_t id = 100 + i;
    session_.events[id] = ParticipantEvent{kNewParticipant, "user" + std::to_string(i),
                                           std::make_unique<ReceiveTestChannel>(), 0};
  }
  for (int i = 0; i < kMaxReceivers; ++i) {
    kx::Variant args = kx::Variant::Array({no_window, no_window, kx::Variant::Int(100 + i)});
    // An assertion, since one failed connect would make the count and the limit below meaningless.
    ASSERT_EQ(Process(kOpExecute, "ConnectReceiver", &args), kNodeDone) << i;
    EXPECT_EQ(args.array()[2].bstr(), "user" + std::to_string(i));
  }
  EXPECT_EQ(receivers_->receiver_count(), kMaxReceivers);
  // Id 164 belongs to "user64", the 65th stream.
  kx::Variant last = kx::Variant::Array({no_window, no_window, kx::Variant::Int(100 + 64)});
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &last), kNodeBadArgument);
  EXPECT_EQ(Receiver("user64>"), nullptr);

  // A freed slot takes the next one.
  ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("user3>")), kNodeDone);
  // The same arguments serve again, so the earlier refusal must have left them and the event's
  // stream untouched.
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &last), kNodeDone);
  EXPECT_NE(Receiver("user64>"), nullptr);
}

// Follows the byte total through two receivers. Sync comes before each reading that follows a feed
// because bytes are counted as packets are handled; its own keep-alive is empty and adds nothing.
TEST_F(ReceiversNodeTest, StatisticsAddRemovedAndOpenBytesAndRatesCoverFourSeconds) {
  kx::Variant bytes;
  ASSERT_EQ(Process(kOpGet, "Statistics", &bytes), kNodeDone);
  EXPECT_EQ(bytes.int_val(), 0);

  ReceiveTestChannel* first = Connect(GoodFormat(), nullptr);
  Feed(first, 1, std::vector<uint8_t>(100, 1));
  Feed(first, 7, std::vector<uint8_t>(50, 2));  // a track nobody uses still counts
  Sync(first);
  ASSERT_EQ(Process(kOpGet, "Statistics", &bytes), kNodeDone);
  EXPECT_EQ(bytes.int_val(), 150);

  // The rate is measured once more than four seconds have passed in its window.
  kx::Variant rate;
  ASSERT_EQ(Process(kOpGet, "GetReceivedData", &rate), kNodeDone);
  // No time has passed on the hand-driven clock, so there is no measured rate yet, although 150
  // bytes have arrived.
  EXPECT_EQ(rate.int_val(), 0);
  Advance(5000);
  Feed(first, 1, std::vector<uint8_t>(350, 1));
  Sync(first);
  ASSERT_EQ(Process(kOpGet, "GetReceivedData", &rate), kNodeDone);
  EXPECT_EQ(rate.type(), kx::VT_INT);
  // The window holds the 150 bytes from before the first query plus the 350 new ones: 500 bytes in
  // 5000 ms make 100 bytes per second.
  EXPECT_EQ(rate.int_val(), 500 * 1000 / 5000);

  ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
  ReceiveTestChannel* second = Connect(GoodFormat(), nullptr, nullptr, "other");
  Feed(second, 1, std::vector<uint8_t>(10, 1));
  Sync(second);
  ASSERT_EQ(Process(kOpGet, "Statistics", &bytes), kNodeDone);
  // The removed receiver's 500 bytes stay in the total, and the open one adds 10.
  EXPECT_EQ(bytes.int_val(), 510);

  // A reset forgets the removed receivers' bytes only.
  EXPECT_EQ(Process(kOpExecute, "Statistics", kx::Variant()), kNodeDone);
  ASSERT_EQ(Process(kOpGet, "Statistics", &bytes), kNodeDone);
  // The 500 bytes of the removed receiver are gone; the 10 of the open one remain because it still
  // holds them itself.
  EXPECT_EQ(bytes.int_val(), 10);
  // Removal moves the last 10 bytes into the kept sum, where the next reset can clear them.
  ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("other>")), kNodeDone);
  EXPECT_EQ(Process(kOpExecute, "Statistics", kx::Variant()), kNodeDone);
  ASSERT_EQ(Process(kOpGet, "Statistics", &bytes), kNodeDone);
  EXPECT_EQ(bytes.int_val(), 0);
}

// Checks each change twice: through the command and through the value stored under the root, so a
// name kept only in memory would fail.
TEST_F(ReceiversNodeTest, PlaybackDeviceIsKeptCutProbedAndSaved) {
  kx::Variant name;
  ASSERT_EQ(Process(kOpGet, "PlaybackDevice", &name), kNodeDone);
  EXPECT_EQ(name.bstr(), "");

  ChoosePlaybackDevice();
  ASSERT_EQ(Process(kOpGet, "PlaybackDevice", &name), kNodeDone);
  EXPECT_EQ(name.bstr(), "speaker");
  // Choosing a device that exists also finds out which formats it can play.
  EXPECT_GT(receivers_->playback().formats().count(), 0);
  kx::Variant stored = kx::Variant::Bstr("");
  ASSERT_EQ(root_->LoadValue(config::kRenderAudioName, &stored), 0);
  EXPECT_EQ(stored.bstr(), "speaker");

  // A name no device has is kept and saved all the same.
  ASSERT_EQ(Process(kOpSet, "PlaybackDevice", kx::Variant::Bstr("gone")), kNodeDone);
  ASSERT_EQ(root_->LoadValue(config::kRenderAudioName, &stored), 0);
  EXPECT_EQ(stored.bstr(), "gone");

  // 258 ASCII bytes and a two-byte character: the character does not fit and goes whole.
  const std::string long_name = std::string(258, 'a') + "\xC3\xA9" + "tail";
  ASSERT_EQ(Process(kOpSet, "PlaybackDevice", kx::Variant::Bstr(long_name)), kNodeDone);
  ASSERT_EQ(Process(kOpGet, "PlaybackDevice", &name), kNodeDone);
  // The limit is 259 bytes: 258 letters plus the two-byte character would be 260. Cutting in the
  // middle would leave half a character, so the result stops at 258.
  EXPECT_EQ(name.bstr(), std::string(258, 'a'));
  const std::string fits = std::string(257, 'a') + "\xC3\xA9" + "tail";
  ASSERT_EQ(Process(kOpSet, "PlaybackDevice", kx::Variant::Bstr(fits)), kNodeDone);
  ASSERT_EQ(Process(kOpGet, "PlaybackDevice", &name), kNodeDone);
  // One letter fewer makes 257 + 2 = 259, so the character just fits and only the tail is dropped.
  EXPECT_EQ(name.bstr(), std::string(257, 'a') + "\xC3\xA9");
  ASSERT_EQ(root_->LoadValue(config::kRenderAudioName, &stored), 0);
  // The stored name is the cut one, not the text that was passed in.
  EXPECT_EQ(stored.bstr(), name.bstr());
}

// The variant carries the name in and the status out, which is why it is set again before the
// second query.
TEST_F(ReceiversNodeTest, ParticipantStatusGoesToTheSession) {
  session_.participants["ann"] = 0x101;
  kx::Variant status = kx::Variant::Bstr("ann");
  ASSERT_EQ(Process(kOpGet, "ParticipantStatus", &status), kNodeDone);
  EXPECT_EQ(status.int_val(), 0x101);
  status = kx::Variant::Bstr("bob");
  ASSERT_EQ(Process(kOpGet, "ParticipantStatus", &status), kNodeDone);
  // A name the session does not know is no error: the command succeeds with status 0.
  EXPECT_EQ(status.int_val(), 0);

  ASSERT_EQ(Process(kOpSet, "ParticipantStatus",
                    kx::Variant::Array({kx::Variant::Bstr("ann"), kx::Variant::Int(0x100)})),
            kNodeDone);
  // The set must reach the session as one request, with name and number unchanged.
  ASSERT_EQ(session_.connect_requests.size(), 1u);
  EXPECT_EQ(session_.connect_requests[0].first, "ann");
  EXPECT_EQ(session_.connect_requests[0].second, 0x100u);
}

// The answer's order is fixed: width, height, audio rate, audio tag, block size, then the video
// code. Width and height differ here so that swapping them would show.
TEST_F(ReceiversNodeTest, FormatAnswersTheNegotiatedFields) {
  MediaFormat format = GoodFormat();
  format.video_width = 160;
  format.video_height = 128;
  format.audio_tag = kAudioTagG7231;
  format.audio_block_bytes = 960;
  Connect(format, nullptr);
  kx::Variant fields;
  ASSERT_EQ(Process(kOpGet, "peer>\\Format", &fields), kNodeDone);
  ASSERT_TRUE(fields.IsArrayOfVariants());
  std::vector<uint32_t> got;
  for (const kx::Variant& field : fields.array()) {
    // Readers depend on the unsigned type as well as the value, so it is checked for each field.
    EXPECT_EQ(field.type(), kx::VT_UI4);
    got.push_back(field.ui4());
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{160, 128, 8000, kAudioTagG7231, 960, kFourCcXc02}));
  EXPECT_EQ(Process(kOpSet, "peer>\\Format", &fields), kNodeUnknownCommand);

  // A short record has no block size of its own: the codec's usual one.
  ASSERT_EQ(Process(kOpExecute, "DisconnectReceiver", kx::Variant::Bstr("peer>")), kNodeDone);
  format.record_bytes = MediaFormat::kShortRecordBytes;
  // A size no codec would give, so it would stand out if the answer took it from the record.
  format.audio_block_bytes = 12345;
  Connect(format, nullptr);
  ASSERT_EQ(Process(kOpGet, "peer>\\Format", &fields), kNodeDone);
  // Slot 4 is the block size, now worked out from rate and tag instead of read from the format.
  EXPECT_EQ(fields.array()[4].ui4(), AudioBlockBytes(8000, kAudioTagG7231, kNoAudioDuration));
}

}  // namespace
}  // namespace morvelta::testing
