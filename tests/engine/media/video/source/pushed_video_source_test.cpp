// Frames an application pushes: their format, what a push gives the send thread, what is
// refused, and the preview's window changes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/media/video/render/renderer_window_proc.h"
#include "engine/media/video/source/capture_converter.h"
#include "platform/video/block_code.h"
#include "tests/engine/media/video/source/source_fixture.h"

namespace morvelta::testing {
namespace {

using PushedSourceTest = SourceTest;

// Follows one frame through the whole path: the push converts it and signals the handle, GetFrame
// hands out the picture with the source rate, and ReleaseFrame draws the preview.
TEST_F(PushedSourceTest, APushGivesTheCentreAsI420AndAnswersTheCaptureRate) {
  RecordingWindow window(160, 120);
  ASSERT_EQ(OpenPushed(160, 120, window.window()), 0);
  EXPECT_TRUE(pushed_->opened());
  // Opening fills the record with the window procedure and the renderer's instance number, the
  // pair that lets window messages find the preview.
  EXPECT_EQ(record_.procedure, &RendererWindowProc);
  EXPECT_EQ(record_.instance, pushed_->renderer()->instance());
  EXPECT_TRUE(pushed_->IsKind(kKindVideoCapture));

  ASSERT_EQ(SetFormat(RgbHeader(320, 240, 24), 1500), kNodeDone);
  const std::vector<uint8_t> frame = Rgb24Picture(320, 240, 42);
  kx::Variant answer;
  ASSERT_EQ(Push(frame, &answer), kNodeDone);
  EXPECT_EQ(answer, kx::Variant::Int(1500));
  // A wait of 0 only polls, so the frame must be ready by the time the push returns.
  ASSERT_TRUE(pushed_->GetWaitHandle()->Wait(0));

  int32_t rate = 0;
  const uint8_t* picture = pushed_->GetFrame(&rate);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(rate, 1500);
  // A separate converter with the same formats gives the expected picture: the middle 160 x 120 of
  // the 320 x 240 frame.
  CaptureConverter reference;
  BitmapHeader header = RgbHeader(320, 240, 24);
  ASSERT_TRUE(reference.SetInput(header));
  ASSERT_TRUE(reference.SetOutput(VideoFormat(nullptr, VideoFormatId::kI420, 120, 160), 5));
  ASSERT_TRUE(reference.Convert(frame.data()));
  const std::span<const uint8_t> expected = reference.GetOutput();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), picture));
  kx::BlockCode code;
  // The code drawn into the RGB picture must stay readable after the cut and the conversion; 42 is
  // the counter given to Rgb24Picture above.
  ASSERT_TRUE(kx::ReadBlockCode(picture, 160, 120, 160, &code));
  EXPECT_EQ(code, (kx::BlockCode{42, 4321}));

  // The sender's rate broadcasts change what a push answers, not the source rate.
  kx::Variant fps = kx::Variant::Int(900);
  sender_->Broadcast(kKindVideoCapture, kOpSet, "CaptureFPS", &fps);
  ASSERT_EQ(Push(frame, &answer), kNodeDone);
  EXPECT_EQ(answer, kx::Variant::Int(900));
  fps = kx::Variant::Int(700);
  // The direct command sets the same rate as the broadcast does. It can be set but not asked for
  // with kOpGet.
  EXPECT_EQ(Pushed(kOpExecute, "CaptureFPS", &fps), kNodeDone);
  EXPECT_EQ(pushed_->capture_rate(), 700);
  EXPECT_EQ(Pushed(kOpGet, "CaptureFPS", &fps), kNodeUnknownCommand);
  pushed_->GetFrame(&rate);
  EXPECT_EQ(rate, 1500);

  pushed_->ReleaseFrame();
  // Two frames were pushed and two fetched, but only one was released, and only the release
  // presents.
  EXPECT_EQ(window.presents(), 1);
}

// A push that cannot be used is still answered as done. The caller can tell by the answer, which
// keeps the array it was sent with instead of becoming the rate, and the send thread is not woken.
TEST_F(PushedSourceTest, NothingComesOfPushesItCannotUse) {
  ASSERT_EQ(OpenPushed(320, 240, nullptr), 0);
  const std::vector<uint8_t> small = Rgb24Picture(160, 120, 1);
  kx::Variant answer;
  // Before "SetFormat".
  EXPECT_EQ(Push(small, &answer), kNodeDone);
  EXPECT_TRUE(answer.IsArrayOfVariants());
  EXPECT_FALSE(pushed_->GetWaitHandle()->Wait(0));
  // A frame smaller than the send size.
  ASSERT_EQ(SetFormat(RgbHeader(160, 120, 24), 1000), kNodeDone);
  EXPECT_EQ(Push(small, &answer), kNodeDone);
  EXPECT_TRUE(answer.IsArrayOfVariants());
  EXPECT_FALSE(pushed_->GetWaitHandle()->Wait(0));
}

TEST_F(PushedSourceTest, RefusesMalformedFormatsAndShortOrBareFrames) {
  ASSERT_EQ(OpenPushed(160, 120, nullptr), 0);
  struct Case {
    const char* name;
    BitmapHeader header;
  };
  const Case bad_headers[] = {
      {"width not a multiple of 4", RgbHeader(322, 240, 24)},
      {"top-down", RgbHeader(320, -240, 24)},
      {"too large", RgbHeader(2048, 240, 24)},
      {"16-bit RGB", RgbHeader(320, 240, 16)},
  };
  for (const Case& c : bad_headers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetFormat(c.header, 1000), kNodeBadArgument);
  }
  kx::Variant three =
      kx::Variant::Array({kx::Variant::IntPtr(1), kx::Variant::Int(1000), kx::Variant::Int(0)});
  // The number of elements is checked before the contents: three are not taken as this command at
  // all, so the invalid address 1 must never be read. Two elements with a null address are
  // recognised and refused as a bad argument.
  EXPECT_EQ(Pushed(kOpExecute, "SetFormat", &three), kNodeUnknownCommand);
  kx::Variant null_header = kx::Variant::Array({kx::Variant::IntPtr(0), kx::Variant::Int(1000)});
  EXPECT_EQ(Pushed(kOpExecute, "SetFormat", &null_header), kNodeBadArgument);

  ASSERT_EQ(SetFormat(RgbHeader(320, 240, 24), 1000), kNodeDone);
  const std::vector<uint8_t> frame = Rgb24Picture(320, 240, 3);
  // The frame needs 320 * 240 * 3 = 230400 bytes, so 230399 is refused.
  EXPECT_EQ(Push(frame, nullptr, frame.size() - 1), kNodeBadArgument);
  kx::Variant bare = kx::Variant::FromPointer(frame.data());
  EXPECT_EQ(Pushed(kOpExecute, "PushData", &bare), kNodeBadArgument);
  // The size comes first and is exactly right here, which leaves the null address as the only
  // reason to refuse.
  kx::Variant null_frame = kx::Variant::Array({kx::Variant::Int(230400), kx::Variant::IntPtr(0)});
  EXPECT_EQ(Pushed(kOpExecute, "PushData", &null_frame), kNodeBadArgument);
  // None of the refused pushes may have woken the send thread.
  EXPECT_FALSE(pushed_->GetWaitHandle()->Wait(0));
  EXPECT_EQ(Pushed(kOpGet, "PushData", &bare), kNodeUnknownCommand);
  EXPECT_EQ(Pushed(kOpExecute, "Other", &bare), kNodeUnknownCommand);

  // A refused header leaves the source without a format.
  EXPECT_EQ(SetFormat(RgbHeader(322, 240, 24), 1000), kNodeBadArgument);
  kx::Variant answer;
  // Done without a signal, just as before the first SetFormat, although the frame would have
  // fitted the earlier format.
  EXPECT_EQ(Push(frame, &answer), kNodeDone);
  EXPECT_FALSE(pushed_->GetWaitHandle()->Wait(0));
}

// The window change is applied when a frame is released, not when the command arrives. Until then
// neither the old nor the new window is drawn.
TEST_F(PushedSourceTest, ResetWindowOnlyMarksTheChangeUntilTheNextFrame) {
  RecordingWindow first(160, 120), second(160, 120);
  ASSERT_EQ(OpenPushed(160, 120, first.window()), 0);
  kx::Variant address = kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(second.window()));
  EXPECT_EQ(Pushed(kOpExecute, "ResetWindow", &address), kNodeDone);
  EXPECT_EQ(first.presents(), 0);
  EXPECT_EQ(second.presents(), 0);

  ASSERT_EQ(SetFormat(RgbHeader(160, 120, 24), 1000), kNodeDone);
  // The frame already has the send size, so nothing is cut away.
  ASSERT_EQ(Push(Rgb24Picture(160, 120, 5)), kNodeDone);
  ASSERT_NE(pushed_->GetFrame(nullptr), nullptr);
  pushed_->ReleaseFrame();
  EXPECT_EQ(first.presents(), 0);
  ASSERT_EQ(second.presents(), 1);
  kx::BlockCode code;
  ASSERT_TRUE(ReadPresentedCode(second.last(), &code));
  // The counter shows that the new window got the pushed frame itself, not just any picture.
  EXPECT_EQ(code.counter, 5);

  // No window: prepared, not presented.
  address = kx::Variant::UIntPtr(0);
  EXPECT_EQ(Pushed(kOpExecute, "ResetWindow", &address), kNodeDone);
  pushed_->ReleaseFrame();
  EXPECT_EQ(second.presents(), 1);
  address = kx::Variant::Bstr("window");
  EXPECT_EQ(Pushed(kOpExecute, "ResetWindow", &address), kNodeBadArgument);
  EXPECT_EQ(Pushed(kOpGet, "ResetWindow", &address), kNodeUnknownCommand);
}

// The widths stand for nothing at all, no multiple of 4 and too large. A failed open leaves no
// renderer and no window procedure behind.
TEST_F(PushedSourceTest, OpensOnlyForUsableSizes) {
  for (uint32_t width : {0u, 322u, 2048u}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(OpenPushed(width, 240, nullptr), -1);
    EXPECT_FALSE(pushed_->opened());
    EXPECT_EQ(pushed_->renderer(), nullptr);
    EXPECT_EQ(record_.procedure, nullptr);
    EXPECT_EQ(pushed_->GetFrame(nullptr), nullptr);
    // A source that is not open refuses a push, unlike an open one without a format, which answers
    // done and ignores the frame.
    EXPECT_EQ(Push(Rgb24Picture(320, 240, 1)), kNodeBadArgument);
  }
}

}  // namespace
}  // namespace morvelta::testing
