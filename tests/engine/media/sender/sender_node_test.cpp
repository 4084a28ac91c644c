// The sender's commands and settings as the program reaches them through "Sender\...".
#include <gtest/gtest.h>

#include "tests/engine/media/sender/sender_fixture.h"

namespace morvelta::testing {
namespace {

using SenderCommands = SenderTest;

TEST_F(SenderCommands, WrongOpsAndMalformedArgumentsAreRefused) {
  struct Case {
    const char* name;
    int op;
    const char* command;
    kx::Variant value;
    // Two codes come up: 1 for an op the command does not take, an unknown command, a value that
    // is not an array where one is needed, or QueryKey while inactive; 3 for an array not of two
    // items, or a frame rate outside 1 to 64 or given as text.
    int expected;
  };
  const Case cases[] = {
      {"EnabledDevices not an array", kOpSet, "EnabledDevices", kx::Variant::Int(1), 1},
      {"EnabledDevices of one", kOpSet, "EnabledDevices", kx::Variant::Array({kx::Variant::Int(1)}),
       3},
      {"EnabledDevices of three", kOpSet, "EnabledDevices",
       kx::Variant::Array({kx::Variant::Int(1), kx::Variant::Int(1), kx::Variant::Int(1)}), 3},
      {"EnabledDevices op 2", kOpExecute, "EnabledDevices", kx::Variant::Int(0), 1},
      {"AddVideoCapture not an array", kOpExecute, "AddVideoCapture", kx::Variant::Bstr("cam"), 1},
      {"AddVideoCapture of one", kOpExecute, "AddVideoCapture",
       kx::Variant::Array({kx::Variant::Bstr("cam")}), 3},
      {"AddVideoCaptureExt of three", kOpExecute, "AddVideoCaptureExt",
       kx::Variant::Array({kx::Variant::Bstr("cam"), kx::Variant::Int(0), kx::Variant::Int(0)}), 3},
      {"AddVideoCapture op 0", kOpSet, "AddVideoCapture", kx::Variant::Int(0), 1},
      {"FPSRate op 2", kOpExecute, "FPSRate", kx::Variant::Int(20), 1},
      {"FPSRate 0", kOpSet, "FPSRate", kx::Variant::Int(0), 3},
      {"FPSRate 65", kOpSet, "FPSRate", kx::Variant::Int(65), 3},
      {"FPSRate as text", kOpSet, "FPSRate", kx::Variant::Bstr("20"), 3},
      {"Format op 2", kOpExecute, "Format", kx::Variant(), 1},
      {"Format op 0", kOpSet, "Format", kx::Variant(), 1},
      {"VideoQuality op 3", kOpLoadValue, "VideoQuality", kx::Variant::Int(1), 1},
      {"QueryKey op 1", kOpGet, "QueryKey", kx::Variant(), 1},
      {"QueryKey while not active", kOpExecute, "QueryKey", kx::Variant(), 1},
      {"an unknown command", kOpGet, "Nothing", kx::Variant(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Commands may write their answer into the value, so each one gets a copy of the const case.
    kx::Variant value = c.value;
    EXPECT_EQ(Process(c.op, c.command, &value), c.expected);
  }
  // Still the default: the refused 0, 65 and "20" left the rate alone.
  EXPECT_EQ(sender_->fps_rate(), 32);
  EXPECT_EQ(sender_->signals().ask_key_frame.IsSet(), false);  // QueryKey sent nothing
}

TEST_F(SenderCommands, SetAndGetTheValues) {
  // A set of 20 reads back as 64, so the get is not an echo of the number given. 900 is taken as
  // it is.
  ASSERT_EQ(Process(kOpSet, "VideoQuality", kx::Variant::Int(20)), kNodeDone);
  kx::Variant value;
  ASSERT_EQ(Process(kOpGet, "VideoQuality", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(64));
  ASSERT_EQ(Process(kOpSet, "VideoQuality", kx::Variant::Int(900)), kNodeDone);
  EXPECT_EQ(sender_->bandwidth_kbps(), 900);
  // Op 2 answers the encoder's initial rate, not the 900 just set.
  ASSERT_EQ(Process(kOpExecute, "VideoQuality", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(static_cast<int32_t>(VideoEncoder::kInitialRate)));

  ASSERT_EQ(Process(kOpSet, "FPSRate", kx::Variant::UI1(12)), kNodeDone);
  ASSERT_EQ(Process(kOpGet, "FPSRate", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(12));

  // The array is audio first, then video. The set changes what is wanted, while the get answers
  // what is allowed: with video allowed and audio not, it gives false and true, the reverse of the
  // pair just set.
  ASSERT_EQ(Process(kOpSet, "EnabledDevices",
                    kx::Variant::Array({kx::Variant::Bool(true), kx::Variant::Int(0)})),
            kNodeDone);
  EXPECT_TRUE(sender_->audio_wanted());
  EXPECT_FALSE(sender_->video_wanted());
  sender_->set_video_allowed(true);
  ASSERT_EQ(Process(kOpGet, "EnabledDevices", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Array({kx::Variant::Bool(false), kx::Variant::Bool(true)}));

  MediaFormat negotiated;
  negotiated.video_width = 176;
  negotiated.video_height = 144;
  negotiated.audio_rate_hz = 11025;
  negotiated.audio_tag = kAudioTagG7231;
  // 660 is no whole number of 480-byte frames. SetSendFormat stores it as given; the checks on
  // negotiated parts belong to connecting.
  negotiated.audio_block_bytes = 660;
  sender_->SetSendFormat(negotiated);
  ASSERT_EQ(Process(kOpGet, "Format", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Array({kx::Variant::UI4(176), kx::Variant::UI4(144),
                                       kx::Variant::UI4(11025), kx::Variant::UI4(66),
                                       kx::Variant::UI4(660), kx::Variant::UI4(kFourCcXc02)}));
}

// A stored number out of range is replaced by the default, 512 or 32, and not moved to the nearest
// limit: a bandwidth of 31 loads as 512, not as 32. The edge values, 32 for the bandwidth and 1
// and 64 for the frame rate, load as they are.
TEST_F(SenderCommands, BandwidthAndFpsRateLoadWithinTheirRangesAndAreSavedAtTheEnd) {
  struct Case {
    int32_t stored_bandwidth, stored_fps;
    int32_t bandwidth, fps;
  };
  const Case cases[] = {
      {5000, 0, 512, 32},   {31, 65, 512, 32},  {32, 1, 32, 1},
      {2048, 64, 2048, 64}, {700, 20, 700, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_bandwidth);
    // The old sender saves its values when destroyed. It has to go before the test stores its own,
    // or it would overwrite them.
    sender_.reset();
    root_->SaveValue("Bandwidth", kx::Variant::Int(c.stored_bandwidth));
    root_->SaveValue("FPSRate", kx::Variant::Int(c.stored_fps));
    MakeSender();
    EXPECT_EQ(sender_->bandwidth_kbps(), c.bandwidth);
    EXPECT_EQ(sender_->fps_rate(), c.fps);
  }
  ASSERT_EQ(Process(kOpSet, "VideoQuality", kx::Variant::Int(300)), kNodeDone);
  ASSERT_EQ(Process(kOpSet, "FPSRate", kx::Variant::Int(9)), kNodeDone);
  // Destroying the sender is what saves; the values are then read through the root, which outlives
  // it.
  sender_.reset();
  kx::Variant value = kx::Variant::Int(0);
  ASSERT_EQ(root_->LoadValue("Bandwidth", &value), 0);
  EXPECT_EQ(value, kx::Variant::Int(300));
  ASSERT_EQ(root_->LoadValue("FPSRate", &value), 0);
  EXPECT_EQ(value, kx::Variant::Int(9));
}

TEST_F(SenderCommands, SourcesThatDoNotOpenAnswerZerosAndUnknownOnesAreRemovedQuietly) {
  // A start size the sources refuse (not a multiple of 4).
  MediaFormat odd = StreamNode::DefaultStartFormat();
  odd.video_width = 330;
  // 330 is 82 * 4 + 2. The start itself succeeds; the refusal comes when a source is added.
  ASSERT_EQ(sender_->StartSending(odd), 0);
  kx::Variant args = kx::Variant::Array({kx::Variant::Bstr("cam"), kx::Variant::Int(0)});
  // The command reports done though no source opened. The failure shows in the two zeros written
  // over the arguments, so a caller must look at them.
  ASSERT_EQ(Process(kOpExecute, "AddVideoCapture", &args), kNodeDone);
  EXPECT_EQ(args, kx::Variant::Array({kx::Variant::IntPtr(0), kx::Variant::IntPtr(0)}));
  EXPECT_EQ(sender_->FindChild("cam"), nullptr);

  EXPECT_EQ(Process(kOpExecute, "RemoveVideoCapture", kx::Variant::Bstr("never")), kNodeDone);
  EXPECT_EQ(Process(kOpExecute, "RemoveAudioCapture", kx::Variant::Bstr("never")), kNodeDone);

  // A name already in the tree would make the new source unreachable: refused.
  ASSERT_EQ(sender_->StartSending(StreamNode::DefaultStartFormat()), 0);
  args = kx::Variant::Array({kx::Variant::Bstr("VideoCaptureDevices"), kx::Variant::Int(0)});
  ASSERT_EQ(Process(kOpExecute, "AddVideoCaptureExt", &args), kNodeDone);
  EXPECT_EQ(args, kx::Variant::Array({kx::Variant::IntPtr(0), kx::Variant::IntPtr(0)}));

  // A pushed source opens, answers its renderer and is reached by its name; removing it by
  // the audio command leaves it alone.
  args = kx::Variant::Array({kx::Variant::Bstr("Player"), kx::Variant::Int(0)});
  ASSERT_EQ(Process(kOpExecute, "AddVideoCaptureExt", &args), kNodeDone);
  EXPECT_NE(args.array()[0].int_ptr(), 0);
  EXPECT_NE(args.array()[1].int_ptr(), 0);
  EXPECT_EQ(Process(kOpExecute, "RemoveAudioCapture", kx::Variant::Bstr("Player")), kNodeDone);
  EXPECT_NE(sender_->FindChild("Player"), nullptr);
  kx::Variant fps = kx::Variant::Int(500);
  // The path goes through the source's own name, so this works as long as the source is in the
  // tree; the same request after the removal finds no node.
  EXPECT_EQ(Process(kOpSet, "Player\\CaptureFPS", &fps), kNodeDone);
  EXPECT_EQ(Process(kOpExecute, "RemoveVideoCapture", kx::Variant::Bstr("Player")), kNodeDone);
  EXPECT_EQ(sender_->FindChild("Player"), nullptr);
  EXPECT_EQ(Process(kOpSet, "Player\\CaptureFPS", &fps), kNodeNoSuchNode);
  sender_->StopSending();
}

}  // namespace
}  // namespace morvelta::testing
