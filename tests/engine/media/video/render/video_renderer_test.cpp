// The software renderer with a recording render window: scale modes, what it presents, its
// window messages and redraw throttle, snapshots, the instance table and the display report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/video/render/describe_direct_draw.h"
#include "engine/media/video/render/render_constants.h"
#include "engine/media/video/render/renderer_window_proc.h"
#include "tests/engine/media/video/render/renderer_fixture.h"

namespace morvelta::testing {
namespace {

// Packs a client size the way a size message carries it, with the width in the low 16 bits and the
// height above: SizeParam(320, 100) is 100 * 65536 + 320 = 6553920. The width is not masked, so a
// width that is negative or above 65535 would spill into the height.
intptr_t SizeParam(int width, int height) {
  return static_cast<intptr_t>(static_cast<uint32_t>(height) << 16 | static_cast<uint32_t>(width));
}

TEST_F(RendererTest, ScaleModeFollowsTheClientWidth) {
  struct Case {
    int client_width;
    int mode;
  };
  RecordingWindow window(0, 240);
  ASSERT_EQ(Init(window.window()), 0);
  // Each step is tested on both sides: 319 and 320, 479 and 480, 639 and 640. The height stays at
  // 240, so only the width can move the mode. Width 0 shares mode 1 with the narrow windows.
  for (const Case& c : {Case{0, 1}, Case{319, 1}, Case{320, 2}, Case{400, 2}, Case{479, 2},
                        Case{480, 3}, Case{639, 3}, Case{640, 4}, Case{700, 4}}) {
    SCOPED_TRACE(c.client_width);
    window.SetClientSize(c.client_width, 240);
    EXPECT_EQ(renderer_->ScaleModeFor(window.window()), c.mode);
  }
  // Asking without a window is allowed and answers the narrowest mode.
  EXPECT_EQ(renderer_->ScaleModeFor(nullptr), 1);
}

// The scale mode follows the window alone, while the display size also needs the setting. In these
// cases it grows only when up-scaling is allowed and the mode is 3 or 4: 500 wide gives mode 3 and
// 320 * 3 / 2 = 480, and 700 wide gives mode 4 and 320 * 2 = 640. Mode 2 keeps 320 even when
// allowed.
TEST_F(RendererTest, UpScalesOnlyWhenAllowed) {
  struct Case {
    const char* name;
    int client_width;
    bool allowed;
    int mode;
    int display_width;
  };
  const Case cases[] = {
      {"400 wide", 400, false, 2, 320},         {"400 wide, allowed", 400, true, 2, 320},
      {"700 wide", 700, false, 4, 320},         {"700 wide, allowed", 700, true, 4, 640},
      {"500 wide, allowed", 500, true, 3, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before Init, because the display size checked below is the one Init prepares and no
    // frame is drawn in this loop.
    settings_.set_force_bicubic(c.allowed);
    RecordingWindow window(c.client_width, 240);
    ASSERT_EQ(Init(window.window()), 0);
    EXPECT_EQ(renderer_->scale_mode(), c.mode);
    EXPECT_EQ(renderer_->display_width(), c.display_width);
    EXPECT_EQ(renderer_->display_height(), c.display_width * 3 / 4);
  }
  // A mode that is refused also ends the preparation left by the last Init, so a caller must
  // prepare again with a valid mode before drawing.
  EXPECT_EQ(renderer_->Prepare(5, nullptr), 2);
  EXPECT_FALSE(renderer_->prepared());
  EXPECT_EQ(renderer_->Prepare(1, nullptr), 0);
  EXPECT_TRUE(renderer_->prepared());
}

// Checks pixels, not just sizes: the expected picture is built directly with the fixture and
// VideoConverter, then compared byte for byte with what the window was given.
TEST_F(RendererTest, PresentsTheConvertersPictureInTheClientSize) {
  struct Case {
    const char* name;
    int client_width, client_height;
    int saturation;
    bool allowed;
    int upscale_mode;
    int presented_width, presented_height;
  };
  // Presented sides are the client sides rounded up to a multiple of 4: 330 becomes 332, 250
  // becomes 252 and 161 becomes 164, while 120 stays. The up-scaled rows use client sizes that
  // equal the display size, so they need no second resize.
  const Case cases[] = {
      {"same size", 320, 240, 100, false, 0, 320, 240},
      {"more saturated", 320, 240, 150, false, 0, 320, 240},
      {"grey", 320, 240, 0, false, 0, 320, 240},
      {"larger, rounded up to multiples of 4", 330, 250, 100, false, 0, 332, 252},
      {"smaller", 161, 120, 100, false, 0, 164, 120},
      {"twice, up-scaled", 640, 480, 100, true, 4, 640, 480},
      {"one and a half, up-scaled", 480, 360, 100, true, 3, 480, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.set_saturation(c.saturation);
    settings_.set_force_bicubic(c.allowed);
    // A new renderer for each row keeps the preparation and settings of the row before from
    // affecting this one.
    renderer_ = std::make_unique<GdiRenderer>(&owner_, clock_, settings_);
    frame_ = TestPicture(kWidth, kHeight);
    RecordingWindow window(c.client_width, c.client_height);
    ASSERT_EQ(Init(window.window()), 0);
    // Copied before drawing, so the expectation starts from the same input even if drawing works
    // on frame_ in place.
    const std::vector<uint8_t> original = frame_;
    ASSERT_EQ(DrawFrame(window.window()), 0);
    ASSERT_EQ(window.presents(), 1);
    const PresentedPicture picture = window.last();
    EXPECT_EQ(picture.width, c.presented_width);
    EXPECT_EQ(picture.height, c.presented_height);

    int dw = 0, dh = 0;
    std::vector<uint8_t> expected =
        ExpectedDisplay(original, kWidth, kHeight, c.saturation, c.upscale_mode, &dw, &dh);
    // Up-scaling alone does not always reach the presented size. For the 330 x 250 client the
    // display picture is 320 x 240 and is resized as RGB to 332 x 252; for the 640 x 480 client
    // both sizes agree and this step is skipped.
    if (dw != picture.width || dh != picture.height) {
      std::vector<uint8_t> resized(static_cast<size_t>(picture.width) * picture.height * 4);
      ASSERT_TRUE(VideoConverter::ResizeRGB32(expected.data(), resized.data(), dw, dh,
                                              picture.width, picture.height, 2));
      expected = std::move(resized);
    }
    EXPECT_TRUE(picture.pixels == expected);
  }
}

// Every way a draw can fail gives the same answer, 1, so a caller cannot tell them apart by the
// result. The count of presents shows which of them got as far as the window.
TEST_F(RendererTest, DrawAnswersOneWhenNothingIsShown) {
  RecordingWindow window(320, 240);
  EXPECT_EQ(DrawFrame(window.window()), 1);  // not prepared
  // Preparing needs no window: Init succeeds without one, and the later draw goes to whichever
  // window is passed to it.
  ASSERT_EQ(Init(nullptr), 0);
  EXPECT_EQ(DrawFrame(nullptr), 1);
  EXPECT_EQ(DrawFrame(window.window()), 0);
  // The window's own answer, 5, is not passed on; the draw turns it into 1.
  window.SetPresentAnswer(5);
  EXPECT_EQ(DrawFrame(window.window()), 1);
  window.SetClientSize(0, 0);
  EXPECT_EQ(DrawFrame(window.window()), 1);
  // The two presents are the successful draw and the one the window answered with 5. The draw into
  // the empty client area stopped before presenting.
  EXPECT_EQ(window.presents(), 2);
  // VideoFormat takes the height before the width, so this is a picture 320 wide and 0 high. The
  // refused Init also drops the preparation that was good until now.
  EXPECT_EQ(renderer_->Init(window.window(), frame_.data(),
                            VideoFormat(nullptr, VideoFormatId::kI420, 0, 320)),
            1);
  EXPECT_FALSE(renderer_->prepared());
}

// The setting is read again at each draw, with no new Init and no size message. The client is 700
// wide throughout, mode 4, so the display width moves between 320 and 640 through the setting
// alone, in both directions.
TEST_F(RendererTest, PreparesAgainWhenUpScalingIsSwitched) {
  RecordingWindow window(700, 525);
  ASSERT_EQ(Init(window.window()), 0);
  ASSERT_EQ(DrawFrame(window.window()), 0);
  EXPECT_EQ(renderer_->display_width(), 320);
  settings_.set_force_bicubic(true);
  ASSERT_EQ(DrawFrame(window.window()), 0);
  EXPECT_EQ(renderer_->display_width(), 640);
  settings_.set_force_bicubic(false);
  ASSERT_EQ(DrawFrame(window.window()), 0);
  EXPECT_EQ(renderer_->display_width(), 320);
}

TEST_F(RendererTest, WindowSizeMessagesPrepareOnlyForTheUsualAspect) {
  RecordingWindow window(400, 300);
  ASSERT_EQ(Init(window.window()), 0);
  ASSERT_EQ(renderer_->scale_mode(), 2);
  const uintptr_t instance = renderer_->instance();
  // The window is made larger before any message is sent, so a prepare caused by the first message
  // could be seen as a change of mode.
  window.SetClientSize(700, 525);
  // 320 x 100 is not 4:3, so the message is answered but prepares nothing, and the mode stays at
  // 2.
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_SIZE, 0, SizeParam(320, 100), instance), 0);
  EXPECT_EQ(renderer_->scale_mode(), 2);
  // 700 * 3 equals 525 * 4, so this size has the 4:3 shape and the renderer prepares for the wider
  // window.
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_SIZE, 0, SizeParam(700, 525), instance), 0);
  EXPECT_EQ(renderer_->scale_mode(), 4);
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_SIZE, 0, SizeParam(0, 525), instance), 0);
}

// Move and non-client paint messages share one limit of 50 ms, counted from the last redraw. A
// skipped message does not restart the count: the one at 49 ms draws nothing, and the one a
// millisecond later draws.
TEST_F(RendererTest, RedrawsFromWindowMessagesAreThrottled) {
  RecordingWindow window(320, 240);
  ASSERT_EQ(Init(window.window()), 0);
  const uintptr_t instance = renderer_->instance();
  auto message = [&](uint32_t msg) {
    return RendererWindowProc(window.window(), msg, 0, 0, instance);
  };
  EXPECT_EQ(message(KX_WM_MOVE), 0);
  EXPECT_EQ(window.presents(), 1);
  clock_.Advance(std::chrono::milliseconds(49));
  message(KX_WM_NCPAINT);
  EXPECT_EQ(window.presents(), 1);
  clock_.Advance(std::chrono::milliseconds(1));
  message(KX_WM_NCPAINT);
  EXPECT_EQ(window.presents(), 2);
  clock_.Advance(std::chrono::milliseconds(10));
  // Only 10 ms have passed since the redraw caused by the other message type, which shows that the
  // limit is common to both.
  message(KX_WM_MOVE);
  EXPECT_EQ(window.presents(), 2);
  // A display change prepares and draws at once; other messages do nothing.
  EXPECT_EQ(message(KX_WM_DISPLAYCHANGE), 0);
  // The display change came in the same 10 ms gap that held back the move message, so it does not
  // pass through the throttle.
  EXPECT_EQ(window.presents(), 3);
  EXPECT_EQ(message(0x000F), 0);
  window.SetPresentAnswer(1);
  // A failed draw is reported through the window procedure's answer.
  EXPECT_EQ(message(KX_WM_DISPLAYCHANGE), 1);
}

TEST_F(RendererTest, GetImageWritesExactlyItsSize) {
  constexpr uint8_t kCanary = 0x55;
  struct Case {
    bool small;
    int width, height;
  };
  RecordingWindow window(320, 240);
  kx::Variant value;
  // Room for the full picture, 320 * 240 * 4 = 307200 bytes, plus 64 guard bytes that must keep
  // the canary value.
  std::vector<uint8_t> image(320 * 240 * 4 + 64, kCanary);
  value = kx::Variant::Array({kx::Variant::FromPointer(image.data()), kx::Variant::Bool(true)});
  EXPECT_EQ(renderer_->Process(kOpGet, "GetImage", &value), kNodeBadArgument);  // not prepared
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == kCanary; }));
  ASSERT_EQ(Init(window.window()), 0);

  // The flag picks the size: true gives 160 x 120, which is 76800 bytes, and false gives 320 x
  // 240, which is 307200. Everything behind those bytes must stay untouched.
  for (const Case& c : {Case{true, 160, 120}, Case{false, 320, 240}}) {
    SCOPED_TRACE(c.width);
    std::fill(image.begin(), image.end(), kCanary);
    value =
        kx::Variant::Array({kx::Variant::FromPointer(image.data()), kx::Variant::Bool(c.small)});
    ASSERT_EQ(renderer_->Process(kOpGet, "GetImage", &value), kNodeDone);
    const size_t bytes = static_cast<size_t>(c.width) * c.height * 4;
    EXPECT_TRUE(
        std::all_of(image.begin() + bytes, image.end(), [](uint8_t b) { return b == kCanary; }));

    std::vector<uint8_t> i420(static_cast<size_t>(c.width) * c.height * 3 / 2);
    // The I420 frame is resized first and converted to RGB afterwards. The other order would round
    // differently and could break the exact comparison.
    ASSERT_TRUE(VideoConverter::ResizeI420(frame_.data(), i420.data(), kWidth, kHeight, c.width,
                                           c.height, 2));
    // Filled with the canary like the image, so a byte that the conversion leaves alone compares
    // equal on both sides.
    std::vector<uint8_t> expected(bytes, kCanary);
    const size_t luma = static_cast<size_t>(c.width) * c.height;
    // The chroma planes follow the luma: for 160 x 120 the second plane starts at 19200 and the
    // third at 19200 + 4800 = 24000.
    ASSERT_TRUE(VideoConverter(VideoConverter::Forms::kPlain)
                    .I420ToRgb32(i420.data(), i420.data() + luma, i420.data() + luma + luma / 4,
                                 expected.data(), c.width, c.height, 4 * c.width));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
  }

  // In order: a null address, a missing flag, a string instead of an address, and an address
  // outside an array.
  const kx::Variant bad_requests[] = {
      kx::Variant::Array({kx::Variant::IntPtr(0), kx::Variant::Bool(true)}),
      kx::Variant::Array({kx::Variant::FromPointer(image.data())}),
      kx::Variant::Array({kx::Variant::Bstr("x"), kx::Variant::Bool(true)}),
      kx::Variant::FromPointer(image.data()),
  };
  for (const kx::Variant& request : bad_requests) {
    SCOPED_TRACE(request.ToDebugString());
    kx::Variant copy = request;
    EXPECT_EQ(renderer_->Process(kOpGet, "GetImage", &copy), kNodeBadArgument);
  }
  value = kx::Variant::Array({kx::Variant::FromPointer(image.data()), kx::Variant::Bool(true)});
  EXPECT_EQ(renderer_->Process(kOpSet, "GetImage", &value), kNodeBadArgument);
  // The direct call reports unusable sizes with -2, not with the node's answer codes.
  EXPECT_EQ(renderer_->GetImage(image.data(), 100, 120), -2);
  EXPECT_EQ(renderer_->GetImage(image.data(), 160, 0), -2);
}

TEST_F(RendererTest, GetCapabilityAndOtherCommands) {
  kx::Variant value;
  EXPECT_EQ(renderer_->Process(kOpGet, "GetCapability", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(1));
  EXPECT_EQ(renderer_->Process(kOpSet, "GetCapability", &value), kNodeBadArgument);
  EXPECT_EQ(renderer_->Process(kOpGet, "Other", &value), kNodeUnknownCommand);
  // The same command also reaches the renderer through its owner, by the path in front of the
  // name.
  EXPECT_EQ(owner_.Process(kOpGet, "Render\\GetCapability", &value), kNodeDone);
}

// The window procedure finds its renderer by a number, so a message that arrives after the
// renderer is gone finds nothing and is answered 0 instead of touching freed memory.
TEST_F(RendererTest, AStaleInstanceReachesNothing) {
  RecordingWindow window(320, 240);
  ASSERT_EQ(Init(window.window()), 0);
  const uintptr_t instance = renderer_->instance();
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_DISPLAYCHANGE, 0, 0, instance), 0);
  EXPECT_EQ(window.presents(), 1);
  // Makes the living renderer answer 1, so the 0 after the reset proves that no renderer was
  // reached, not that a draw succeeded.
  window.SetPresentAnswer(1);
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_DISPLAYCHANGE, 0, 0, instance), 1);
  renderer_.reset();
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_DISPLAYCHANGE, 0, 0, instance), 0);
  EXPECT_EQ(RendererWindowProc(window.window(), KX_WM_MOVE, 0, 0, instance + 1000), 0);
  EXPECT_EQ(window.presents(), 2);
  // Instances are never handed out twice.
  GdiRenderer next(&owner_, clock_, settings_);
  EXPECT_NE(next.instance(), instance);
}

TEST(DescribeDirectDraw, ReportsTheSoftwareRendererAndWhyTheAcceleratedOneIsNotUsed) {
  // The whole text is compared, so spacing, trailing blanks and spelling are part of what must be
  // kept.
  EXPECT_EQ(DescribeDirectDraw(),
            "Version:      0.0\n"
            "Driver:       KXRenderWindow software I420 to RGB32 renderer\n"
            "Resolution:   0x0, 0 bit \n"
            "Video Memory: total - 0, free - 0 \n"
            "Capabilities: | Bu | Bd | Ou | Od |BFcc|OFcc|YUY2|UYVY| HB |\n"
            "\n"
            "              | 0  | 0  | 0  | 0  | 0  | 0  | 0  | 0  | 0  |\n"
            "DX NOT USED BECAUSE:   Eror DirectDraw create");
}

TEST(DescribeDirectDraw, KeepsTheReportsOtherForms) {
  DirectDrawProbe probe;
  probe.answer = 0;
  probe.version = 0x0700;
  probe.display_width = 1024;
  probe.display_height = 768;
  probe.display_depth = 32;
  // Only three columns of the capability row turn to 1: Bu from blit_stretch, YUY2 from yuy2 and
  // HB from hardware_filter. The version is read by bytes, so 0x0700 prints as 7.0.
  probe.blit_stretch = probe.yuy2 = probe.hardware_filter = true;
  const std::string usable = DescribeDirectDraw(probe);
  // Without a driver name its line is left out, and the line break before the resolution stays.
  EXPECT_EQ(usable.rfind("Version:      7.0\n\nResolution:   1024x768, 32 bit \n", 0), 0u);
  EXPECT_NE(usable.find("| 1  | 0  | 0  | 0  | 0  | 0  | 1  | 0  | 1  |\nDX INIT OK"),
            std::string::npos);
  struct Case {
    int answer;
    const char* ending;
  };
  // The endings depend on the answer alone: the probe still has a depth of 32 when the text for -3
  // says 8. A code without its own text, such as -9, gets the general reason.
  for (const Case& c :
       {Case{-6, "  Free video memory is low"}, Case{-5, "  No blt support"},
        Case{-4, "  No videocard hardware support"}, Case{-3, "  display depth = 8"},
        Case{-2, "  Eror Get display mode"}, Case{-9, "  Unknown reason"}}) {
    probe.answer = c.answer;
    const std::string text = DescribeDirectDraw(probe);
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.ending)), c.ending) << c.answer;
  }
}

}  // namespace
}  // namespace morvelta::testing
