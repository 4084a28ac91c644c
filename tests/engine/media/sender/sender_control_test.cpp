// The program's sender calls: the start format and capabilities, the parts of a negotiated
// format that may be sent (hostile ones included), the conference report and the traffic.
#include "engine/media/sender/sender_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/media/packet/media_packet_types.h"
#include "tests/engine/media/sender/sender_fixture.h"
#include "tests/engine/media/stream/fake_media_session.h"

namespace morvelta::testing {
namespace {

// "Receivers" as the sender's calls reach it: every request recorded, gets answered.
class RecordingReceivers : public EngineNode {
 public:
  explicit RecordingReceivers(EngineNode* root) : EngineNode("Receivers", root, nullptr, false) {}
  int OnCommand(int op, const char* command, kx::Variant* value) override {
    // Each request is noted as its name, a blank and the op number, before it is answered. An
    // execute of "Statistics" therefore reads "Statistics 2", kOpExecute being 2.
    calls.push_back(std::string(command) + " " + std::to_string(op));
    if (op == kOpGet && value != nullptr) {
      // A get of "Statistics" answers the byte total and a get under another name answers the
      // rate; other ops leave the value as it came.
      value->SetInt(std::string(command) == "Statistics" ? statistics : received_rate);
    }
    return kNodeDone;
  }

  std::vector<std::string> calls;
  int32_t statistics = 0;
  int32_t received_rate = 0;
};

class SenderControlTest : public SenderTest {
 protected:
  void SetUp() override {
    SenderTest::SetUp();
    receivers_ = std::make_unique<RecordingReceivers>(root_.get());
  }
  void TearDown() override {
    // Both nodes hang under root_, which the base resets, so they go first. The base's own reset
    // of sender_ then finds it empty and does nothing.
    sender_.reset();
    receivers_.reset();
    SenderTest::TearDown();
  }
  // Writes a setting that StartSender builds the format from. No value means delete: a number
  // stored by an earlier case would otherwise hide the default that the next case expects.
  static void Store(const char* name, std::optional<int32_t> value) {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
    if (value) {
      ASSERT_TRUE(key.SetValue(&*value, 4, ConfigKey::kNumber, name));
    } else {
      key.DeleteValue(name);
    }
  }
  // Asks through the command tree, as the program does, and unpacks the array by position: the
  // FOURCC comes last here but third in Format(). The record size is not part of the answer, so it
  // stays as MediaFormat sets it.
  MediaFormat SendFormatNow() {
    kx::Variant value;
    EXPECT_EQ(Process(kOpGet, "Format", &value), kNodeDone);
    MediaFormat format;
    format.video_width = value.array()[0].ui4();
    format.video_height = value.array()[1].ui4();
    format.audio_rate_hz = value.array()[2].ui4();
    format.audio_tag = value.array()[3].ui4();
    format.audio_block_bytes = value.array()[4].ui4();
    format.video_fourcc = value.array()[5].ui4();
    return format;
  }

  FakeMediaSession session_;
  std::unique_ptr<RecordingReceivers> receivers_;
};

MediaFormat Format(uint32_t width, uint32_t height, uint32_t fourcc, uint32_t rate, uint32_t tag,
                   uint32_t block, uint32_t record = MediaFormat::kRecordBytes) {
  MediaFormat format;
  format.record_bytes = record;
  format.video_width = width;
  format.video_height = height;
  format.video_fourcc = fourcc;
  format.audio_rate_hz = rate;
  format.audio_tag = tag;
  format.audio_block_bytes = block;
  return format;
}

// The format is offered even when a part of it cannot be sent; the refusal shows in the two
// allowed flags. Blocks are bytes of 16-bit mono sound: 360 ms at 8000 Hz are 2880 samples, so
// 5760 bytes. The default 1920 bytes are 120 ms, four G.723.1 frames of 240 samples. At 11025 Hz
// 120 ms would be 2646 bytes, and the five whole frames that fit give 2400.
TEST_F(SenderControlTest, StartBuildsTheFormatOffersItAndAllowsOnlyWhatCanBeSent) {
  struct Case {
    const char* name;
    std::optional<int32_t> codec, duration;
    int width, height, rate;
    MediaFormat caps;
    bool video, audio;
  };
  const Case cases[] = {
      {"defaults: G.723.1", std::nullopt, std::nullopt, 320, 240, 8000,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920), true, true},
      {"GSM for 500 ms, held to 360", 0, 500, 320, 240, 8000,
       Format(320, 240, kFourCcXc02, 8000, 49, 5760), true, true},
      {"the smallest picture", std::nullopt, std::nullopt, 64, 64, 11025,
       Format(64, 64, kFourCcXc02, 11025, 66, 2400), true, true},
      {"a side not in steps of 16", std::nullopt, std::nullopt, 100, 240, 8000,
       Format(100, 240, kFourCcXc02, 8000, 66, 1920), false, true},
      {"a side over 1024", std::nullopt, std::nullopt, 1040, 1024, 8000,
       Format(1040, 1024, kFourCcXc02, 8000, 66, 1920), false, true},
      {"a side of 48", std::nullopt, std::nullopt, 48, 48, 8000,
       Format(48, 48, kFourCcXc02, 8000, 66, 1920), false, true},
      {"a rate no codec takes", std::nullopt, std::nullopt, 320, 240, 16000,
       Format(320, 240, kFourCcXc02, 16000, 66, 0), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(config::kAudioCodec, c.codec);
    Store(config::kAudioBufferDurr, c.duration);
    // session_ lives through all the cases, so the list is emptied to prove exactly one offer per
    // start.
    session_.caps.clear();
    EXPECT_EQ(StartSender(*sender_, session_, c.width, c.height, c.rate), 0);
    ASSERT_EQ(session_.caps.size(), 1u);
    EXPECT_EQ(session_.caps[0], c.caps);
    EXPECT_EQ(sender_->start_format(), c.caps);
    EXPECT_EQ(sender_->video_allowed(), c.video);
    EXPECT_EQ(sender_->audio_allowed(), c.audio);
    EXPECT_TRUE(sender_->has_thread());
    sender_->StopSending();
  }
}

TEST_F(SenderControlTest, ConnectSendsOnlyTheNegotiatedPartsThatPassTheChecks) {
  // What StartSender makes of 320 x 240 at 8000 Hz with no stored settings. A refused part falls
  // back to these fields, and the whole format returns after the disconnect.
  const MediaFormat start = Format(320, 240, kFourCcXc02, 8000, 66, 1920);
  struct Case {
    const char* name;
    MediaFormat negotiated;
    bool video, audio;
    MediaFormat sent;
  };
  // Video and audio are judged apart. In 180 x 144, 180 is 11 * 16 + 4, so the picture stays 320 x
  // 240 while tag 49 and block 1920 are taken over. Sides of 48, 1040 and 16384 are multiples of
  // 16 and fail by range, 64 to 1024. A block of 500 is no multiple of 480. Block 0 is refused in
  // a full record, but a 24-byte record gets the usual 1920 in its place.
  const Case cases[] = {
      {"a usual peer", Format(176, 144, kFourCcXc02, 8000, 49, 1920), true, true,
       Format(176, 144, kFourCcXc02, 8000, 49, 1920)},
      {"a side not in steps of 16", Format(180, 144, kFourCcXc02, 8000, 49, 1920), false, true,
       Format(320, 240, kFourCcXc02, 8000, 49, 1920)},
      {"both parts", Format(160, 128, kFourCcXc02, 11025, 66, 1440), true, true,
       Format(160, 128, kFourCcXc02, 11025, 66, 1440)},
      {"size 0", Format(0, 0, kFourCcXc02, 8000, 66, 480), false, true,
       Format(320, 240, kFourCcXc02, 8000, 66, 480)},
      {"size 48", Format(48, 48, kFourCcXc02, 8000, 66, 480), false, true,
       Format(320, 240, kFourCcXc02, 8000, 66, 480)},
      {"size 1040", Format(1040, 1040, kFourCcXc02, 8000, 66, 480), false, true,
       Format(320, 240, kFourCcXc02, 8000, 66, 480)},
      {"size 16384", Format(16384, 16384, kFourCcXc02, 8000, 66, 480), false, true,
       Format(320, 240, kFourCcXc02, 8000, 66, 480)},
      {"1024 square", Format(1024, 1024, kFourCcXc02, 8000, 66, 480), true, true,
       Format(1024, 1024, kFourCcXc02, 8000, 66, 480)},
      {"no FOURCC", Format(320, 240, 0, 8000, 66, 480), false, true,
       Format(320, 240, kFourCcXc02, 8000, 66, 480)},
      {"rate 16000", Format(320, 240, kFourCcXc02, 16000, 66, 480), true, false,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920)},
      {"block 0", Format(320, 240, kFourCcXc02, 8000, 66, 0), true, false,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920)},
      {"block 2^31", Format(320, 240, kFourCcXc02, 8000, 66, 0x80000000u), true, false,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920)},
      {"block not whole frames", Format(320, 240, kFourCcXc02, 8000, 66, 500), true, false,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920)},
      {"a short record: the usual block", Format(320, 240, kFourCcXc02, 8000, 49, 0, 24), true,
       true, Format(320, 240, kFourCcXc02, 8000, 49, 1920)},
      {"no audio tag", Format(320, 240, kFourCcXc02, 8000, 0, 480), true, false,
       Format(320, 240, kFourCcXc02, 8000, 66, 1920)},
      {"a failed negotiation", Format(0, 0, 0, 0, 0, 0), false, false, start},
  };
  ASSERT_EQ(StartSender(*sender_, session_, 320, 240, 8000), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The disconnect of the case before asked for "Statistics" too, so the list is emptied for the
    // exact match below.
    receivers_->calls.clear();
    session_.negotiated = c.negotiated;
    // Each connect takes the stream out of the session, so every case needs a new one.
    session_.send_stream = std::make_unique<MemoryChannel>();
    EXPECT_EQ(ConnectSender(*sender_, session_, *root_, nullptr, false), 0);
    EXPECT_EQ(session_.send_stream, nullptr);  // the sender took it
    EXPECT_EQ(session_.negotiated_for.back(), "me");
    EXPECT_EQ(receivers_->calls, std::vector<std::string>{"Statistics 2"});
    // Active even when both parts were refused: a failed negotiation does not fail the connect.
    EXPECT_TRUE(sender_->active());
    EXPECT_EQ(sender_->video_allowed(), c.video);
    EXPECT_EQ(sender_->audio_allowed(), c.audio);
    EXPECT_EQ(SendFormatNow(), c.sent);
    EXPECT_EQ(DisconnectSender(*sender_, session_, *root_), 0);
    // The clock stood still: no connected time, whether something was written or not.
    ASSERT_FALSE(session_.reports.empty());
    EXPECT_EQ(session_.reports.back().connected_ms, 0u);
    EXPECT_EQ(SendFormatNow(), start);  // back to the start format
  }
  sender_->StopSending();
}

TEST_F(SenderControlTest, DisconnectReportsTheConferenceAndTrafficAnswersBothRates) {
  ASSERT_EQ(StartSender(*sender_, session_, 320, 240, 8000), 0);
  session_.negotiated = Format(320, 240, kFourCcXc02, 8000, 66, 1920);
  auto channel = std::make_unique<MemoryChannel>();
  // The channel moves to the session and then to the sender, so this pointer is for use before the
  // disconnect.
  MemoryChannel* stream = channel.get();
  session_.send_stream = std::move(channel);
  ASSERT_EQ(ConnectSender(*sender_, session_, *root_, nullptr, true), 0);
  // The clock moves by hand, so the report must say exactly 700 ms.
  clock_.Advance(std::chrono::milliseconds(700));
  sender_->signals().ask_key_frame.Set();
  // The sender's thread writes the control packet, not Set() itself, so the test waits until it
  // has gone out.
  ASSERT_TRUE(stream->WaitForSent(
      [](const std::vector<ChannelFrame>& sent) { return CountTrack(sent, kPacketControl) == 1; }));

  receivers_->received_rate = 777;
  // Both start at -1, so a 0 for the sent rate is known to have been written.
  int sent = -1, received = -1;
  EXPECT_EQ(GetTraffic(*sender_, *root_, nullptr, &received), -1);
  EXPECT_EQ(GetTraffic(*sender_, *root_, &sent, nullptr), -1);
  EXPECT_EQ(GetTraffic(*sender_, *root_, &sent, &received), 0);
  EXPECT_EQ(sent, 0);  // no rate window has closed yet
  EXPECT_EQ(received, 777);

  receivers_->statistics = 1234;
  EXPECT_EQ(DisconnectSender(*sender_, session_, *root_), 0);
  ASSERT_EQ(session_.reports.size(), 1u);
  // No source was added, so the one byte is the control packet.
  EXPECT_EQ(session_.reports[0].sent_bytes, 1u);
  EXPECT_EQ(session_.reports[0].received_bytes, 1234u);
  EXPECT_EQ(session_.reports[0].connected_ms, 700u);
  EXPECT_TRUE(sender_->GetTransferStats().ended);
  sender_->StopSending();
}

}  // namespace
}  // namespace morvelta::testing
