// The camera layer beneath the engine: the V4L2 stream against a driver that answers too much
// or nonsense, and the synthetic camera's formats, pacing and block code.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sys/manual_clock.h"
#include "platform/sys/wait_any.h"
#include "platform/video/block_code.h"
#include "platform/video/capture_limits.h"
#include "platform/video/fake/fake_v4l2_device.h"
#include "platform/video/picture_layout.h"
#include "platform/video/synthetic_camera_backend.h"
#include "platform/video/v4l2_backend.h"

namespace kx {
namespace {

// These formats take 12, 16 and 24 bits a pixel, which is where the factors 3/2, 2 and 3 in the
// expected frame sizes come from.
constexpr uint32_t kYu12 = V4l2FourCc('Y', 'U', '1', '2');
constexpr uint32_t kYuyv = V4l2FourCc('Y', 'U', 'Y', 'V');
constexpr uint32_t kBgr3 = V4l2FourCc('B', 'G', 'R', '3');

// The smallest useful script: one format, one size and two frames, both stamped at 1.5 seconds.
// Tests that need more copy it and change the node name and formats.
FakeCamera OneCamera() {
  FakeCamera camera;
  camera.node = "video0";
  camera.card = "Scripted";
  FakeFormat format;
  format.fourcc = kYu12;
  format.sizes = {FakeSize::Discrete(320, 240)};
  camera.formats = {format};
  FakeFrame frame;
  frame.timestamp_us = 1'500'000;
  camera.frames = {frame, frame};
  return camera;
}

// Gives each test a fake driver with one camera and a backend on top of it. The backend is built
// from fake_, so fake_ has to be declared first; streams opened inside a test body are destroyed
// before either of them.
class V4l2StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.AddCamera(OneCamera()); }
  std::unique_ptr<CaptureStream> Open() { return backend_.Open(fake_.PathOf("video0")); }

  FakeV4l2Device fake_;
  V4l2Backend backend_{fake_, fake_.folder()};
};

// A real driver ends an enumeration by failing the call for an index past the last entry. Here the
// calls keep succeeding, so Describe finishes only because it stops at its own limits, on nested
// lists too: sizes within a format and intervals within a size.
TEST_F(V4l2StreamTest, EnumerationsStopAtTheirLimits) {
  // A driver that never says "no more".
  fake_.SetAnswerHook([](unsigned long request, void* arg, size_t, int result) {
    // The hook can alter the answer in arg, and what it returns becomes the result of the call.
    switch (request) {
      case VIDIOC_ENUM_FMT:
        static_cast<v4l2_fmtdesc*>(arg)->pixelformat = V4l2FourCc('Y', 'U', '1', '2');
        return 0;
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {320, 240};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {1, 30};
        return 0;
      }
      case VIDIOC_ENUMINPUT:
      case VIDIOC_ENUMSTD:
        return 0;
      // Other requests keep their ordinary answer, so that opening the device still works.
      default:
        return result;
    }
  });
  std::unique_ptr<CaptureStream> stream = Open();
  ASSERT_NE(stream, nullptr);
  CaptureDescription description;
  ASSERT_TRUE(stream->Describe(&description));
  ASSERT_EQ(description.formats.size(), static_cast<size_t>(kMaxCaptureFormats));
  EXPECT_EQ(description.formats[0].sizes.size(), static_cast<size_t>(kMaxCaptureFrameSizes));
  EXPECT_EQ(description.formats[0].sizes[0].intervals.size(),
            static_cast<size_t>(kMaxCaptureIntervals));
  EXPECT_EQ(description.inputs.size(), static_cast<size_t>(kMaxCaptureInputs));
  EXPECT_EQ(description.standards.size(), static_cast<size_t>(kMaxCaptureStandards));
  // With the hook gone, the stream's teardown at the end of the scope meets the ordinary answers
  // again.
  fake_.SetAnswerHook(nullptr);
}

TEST_F(V4l2StreamTest, SizesBeyondTheBoundAreIgnoredOrCut) {
  FakeCamera camera = OneCamera();
  camera.node = "video1";
  // The first size is wider than the bound and the second has no width, so both are dropped and
  // only 640x480 remains.
  camera.formats[0].sizes = {FakeSize::Discrete(10000, 240), FakeSize::Discrete(0, 240),
                             FakeSize::Discrete(640, 480)};
  FakeFormat stepwise;
  stepwise.fourcc = kYuyv;
  // A range is cut and not dropped: the lower ends, 160 and 120, are usable, so the upper ends
  // 20000 and 9000 come down to kMaxCaptureSide while the steps stay as given.
  stepwise.sizes = {FakeSize::Stepwise(160, 20000, 16, 120, 9000, 8)};
  FakeFormat inverted;
  inverted.fourcc = kBgr3;
  // The smallest size exceeds the largest, so no picture fits the range. The format itself stays
  // in the list, with no sizes.
  inverted.sizes = {FakeSize::Stepwise(640, 320, 16, 480, 240, 8)};
  camera.formats.push_back(stepwise);
  camera.formats.push_back(inverted);
  fake_.AddCamera(camera);
  std::unique_ptr<CaptureStream> stream = backend_.Open(fake_.PathOf("video1"));
  ASSERT_NE(stream, nullptr);
  CaptureDescription description;
  ASSERT_TRUE(stream->Describe(&description));
  ASSERT_EQ(description.formats.size(), 3u);
  ASSERT_EQ(description.formats[0].sizes.size(), 1u);
  EXPECT_EQ(description.formats[0].sizes[0].min_width, 640u);
  // A step of zero goes with a single fixed size, as opposed to a range.
  EXPECT_EQ(description.formats[0].sizes[0].step_width, 0u);
  // The script names no intervals, so these two are the fake's own defaults.
  ASSERT_EQ(description.formats[0].sizes[0].intervals.size(), 2u);
  EXPECT_EQ(description.formats[0].sizes[0].intervals[1].denominator, 15u);
  ASSERT_EQ(description.formats[1].sizes.size(), 1u);
  EXPECT_EQ(description.formats[1].sizes[0].max_width, kMaxCaptureSide);
  EXPECT_EQ(description.formats[1].sizes[0].max_height, kMaxCaptureSide);
  EXPECT_EQ(description.formats[1].sizes[0].step_height, 8u);
  EXPECT_TRUE(description.formats[2].sizes.empty());
}

// Each case spoils one answer in the buffer setup on a freshly opened stream. AllocateBuffers must
// fail as a whole and leave nothing mapped, even when the bad answer arrives after the request for
// buffers has succeeded.
TEST_F(V4l2StreamTest, HostileBufferAnswersAreRefused) {
  struct Case {
    const char* name;
    FakeV4l2Device::AnswerHook hook;
  };
  const Case cases[] = {
      {"more buffers than asked for",
       [](unsigned long request, void* arg, size_t, int result) {
         // A request for zero buffers is how V4L2 frees them, so that call is left as it is.
         if (request == VIDIOC_REQBUFS && static_cast<v4l2_requestbuffers*>(arg)->count > 0) {
           static_cast<v4l2_requestbuffers*>(arg)->count = 1000;
         }
         return result;
       }},
      {"a buffer longer than it is",
       [](unsigned long request, void* arg, size_t, int result) {
         // This claims 1 GiB for a buffer whose picture needs 320 * 240 * 3 / 2 = 115200 bytes;
         // believing it would map and read past the real buffer.
         if (request == VIDIOC_QUERYBUF) static_cast<v4l2_buffer*>(arg)->length = 1u << 30;
         return result;
       }},
      {"no buffers at all",
       [](unsigned long request, void* arg, size_t, int result) {
         if (request == VIDIOC_REQBUFS) static_cast<v4l2_requestbuffers*>(arg)->count = 0;
         return result;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetAnswerHook(c.hook);
    std::unique_ptr<CaptureStream> stream = Open();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->AllocateBuffers(4));
    // A mapping left behind here would mean that the failure path does not undo its earlier steps.
    EXPECT_EQ(fake_.Inspect("video0").mapped_buffers, 0);
    fake_.SetAnswerHook(nullptr);
  }
}

TEST_F(V4l2StreamTest, DequeueBoundsIndexAndTimestamp) {
  std::unique_ptr<CaptureStream> stream = Open();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->AllocateBuffers(4));
  ASSERT_TRUE(stream->Start());
  // Both scripted frames are ready now. The two hooked dequeues below use up one each, which is
  // why a later one finds nothing.
  ASSERT_EQ(fake_.Deliver("video0", 2), 2);

  fake_.SetAnswerHook([](unsigned long request, void* arg, size_t, int result) {
    // Index 77 would reach far outside the four buffers. The answer is dropped as if no frame were
    // ready, and the stream stays usable, as the next dequeue shows.
    if (request == VIDIOC_DQBUF) static_cast<v4l2_buffer*>(arg)->index = 77;
    return result;
  });
  CaptureFrame frame;
  EXPECT_EQ(stream->Dequeue(&frame), DequeueResult::kNone);

  fake_.SetAnswerHook([](unsigned long request, void* arg, size_t, int result) {
    if (request == VIDIOC_DQBUF) {
      // Seconds this large would overflow int64_t once turned into 100 ns units, and negative
      // microseconds make no sense.
      static_cast<v4l2_buffer*>(arg)->timestamp.tv_sec = INT64_MAX;
      static_cast<v4l2_buffer*>(arg)->timestamp.tv_usec = -5;
    }
    return result;
  });
  ASSERT_EQ(stream->Dequeue(&frame), DequeueResult::kFrame);
  // The seconds are held to 100,000,000,000, which gives 10^18 units and still fits in int64_t
  // (about 9.2 * 10^18). The result is exact, so the -5 microseconds added nothing.
  EXPECT_EQ(frame.timestamp_100ns, int64_t{100'000'000'000} * 10'000'000);
  EXPECT_EQ(frame.bytes, 320u * 240 * 3 / 2);
  EXPECT_TRUE(stream->Requeue(frame.index));
  // With four buffers the indexes run from 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE(stream->Requeue(4));
  fake_.SetAnswerHook(nullptr);
  EXPECT_EQ(stream->Dequeue(&frame), DequeueResult::kNone);  // nothing ready
  fake_.Disappear("video0");
  // A vanished device must be told apart from an empty queue: a caller may wait after kNone, but
  // waiting after kFailed would never bring a frame.
  EXPECT_EQ(stream->Dequeue(&frame), DequeueResult::kFailed);
}

TEST(SyntheticCamera, OffersItsFormatsSizesAndRates) {
  SyntheticCameraBackend backend;
  std::vector<CaptureDeviceEntry> devices;
  ASSERT_EQ(backend.ListDevices(&devices), 0);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Test Camera");
  std::unique_ptr<CaptureStream> stream = backend.Open(devices[0].path);
  ASSERT_NE(stream, nullptr);
  // Only listed paths open; an unknown one gives null and not some default camera.
  EXPECT_EQ(backend.Open("synthetic:7"), nullptr);
  CaptureDescription description;
  ASSERT_TRUE(stream->Describe(&description));
  ASSERT_EQ(description.formats.size(), 3u);
  EXPECT_EQ(description.formats[0].fourcc, kYu12);
  EXPECT_EQ(description.formats[1].fourcc, kYuyv);
  EXPECT_EQ(description.formats[2].fourcc, kBgr3);
  ASSERT_EQ(description.formats[2].sizes.size(), 5u);
  EXPECT_EQ(description.formats[2].sizes[4].max_width, 640u);
  ASSERT_EQ(description.formats[0].sizes[0].intervals.size(), 6u);
  EXPECT_EQ(description.formats[0].sizes[0].intervals.front().denominator, 30u);
  EXPECT_EQ(description.formats[0].sizes[0].intervals.back().denominator, 5u);
  // A size that is not offered is refused and not rounded to a near one, and so is a format that
  // is not offered.
  EXPECT_FALSE(stream->SetFormat(kYu12, 400, 300));
  EXPECT_FALSE(stream->SetFormat(V4l2FourCc('M', 'J', 'P', 'G'), 320, 240));
  ASSERT_TRUE(stream->SetFormat(kBgr3, 176, 144));
  CaptureFormat format;
  ASSERT_TRUE(stream->GetFormat(&format));
  // A BGR row of 176 pixels takes 528 bytes with no padding, and 144 such rows make 76032.
  EXPECT_EQ(format.bytes_per_line, 176u * 3);
  EXPECT_EQ(format.size_image, 176u * 144 * 3);
}

TEST(SyntheticCamera, ScriptedFramesCarryTheirTimesInTheBlockCode) {
  SyntheticCameraOptions options;
  // The last time does not fit in 16 bits, so it shows what the block code does with long times:
  // 70000 - 65536 = 4464.
  options.script_ms = {1000, 1040, 70000};
  options.gated = true;
  SyntheticCameraBackend backend(options);
  std::unique_ptr<CaptureStream> stream = backend.Open("synthetic:0");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->SetFormat(kYu12, 160, 120));
  // With one buffer, the next frame has to wait until the previous one is given back by Requeue.
  ASSERT_TRUE(stream->AllocateBuffers(1));
  ASSERT_TRUE(stream->Start());
  const WaitHandle handle = stream->wait_handle();
  // A timeout of zero only polls. The stream is started, yet the gate holds back even the first
  // frame until AllowFrames.
  EXPECT_EQ(WaitAny(std::span(&handle, 1), nullptr, 0), kWaitTimeout);

  backend.AllowFrames(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(WaitAny(std::span(&handle, 1), nullptr, 1000), 0);
    CaptureFrame frame;
    ASSERT_EQ(stream->Dequeue(&frame), DequeueResult::kFrame);
    // Script times are in milliseconds and stamps in 100 ns units, so 1000 becomes 10,000,000.
    EXPECT_EQ(frame.timestamp_100ns, options.script_ms[i] * 10'000);
    ASSERT_EQ(frame.bytes, 160u * 120 * 3 / 2);
    BlockCode code;
    ASSERT_TRUE(ReadBlockCode(frame.data, 160, 120, 160, &code));
    // The picture itself carries the frame's number, counted from 0, and the low 16 bits of its
    // time, so a frame can be recognised from its pixels alone.
    EXPECT_EQ(code,
              (BlockCode{static_cast<uint16_t>(i), static_cast<uint16_t>(options.script_ms[i])}));
    EXPECT_TRUE(stream->Requeue(frame.index));
  }
  // The script still has a frame, but both permits are spent, so the handle must be quiet again.
  EXPECT_EQ(WaitAny(std::span(&handle, 1), nullptr, 0), kWaitTimeout);
  // More permits than frames are harmless: one frame is left, and the surplus produces nothing.
  backend.AllowFrames(5);
  CaptureFrame frame;
  ASSERT_EQ(stream->Dequeue(&frame), DequeueResult::kFrame);
  BlockCode code;
  ASSERT_TRUE(ReadBlockCode(frame.data, 160, 120, 160, &code));
  EXPECT_EQ(code.time_ms, static_cast<uint16_t>(70000));
  EXPECT_EQ(stream->Dequeue(&frame), DequeueResult::kNone);  // the script is done
  EXPECT_EQ(backend.frames_drawn(), 3u);
}

// The clock is never moved, so the stamp can be checked exactly; the first frame is due without
// the clock having to advance.
TEST(SyntheticCamera, LiveFramesComeAtTheRateStampedByTheClock) {
  ManualClock clock(123'456);
  SyntheticCameraOptions options;
  options.clock = &clock;
  SyntheticCameraBackend backend(options);
  std::unique_ptr<CaptureStream> stream = backend.Open("synthetic:0");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->SetFormat(kYuyv, 320, 240));
  ASSERT_TRUE(stream->SetFrameRate(60));  // taken as 30
  ASSERT_TRUE(stream->AllocateBuffers(4));
  ASSERT_TRUE(stream->Start());
  const WaitHandle handle = stream->wait_handle();
  ASSERT_EQ(WaitAny(std::span(&handle, 1), nullptr, 1000), 0);
  CaptureFrame frame;
  ASSERT_EQ(stream->Dequeue(&frame), DequeueResult::kFrame);
  EXPECT_EQ(frame.timestamp_100ns, int64_t{123'456} * 10'000);
  EXPECT_EQ(frame.bytes, 320u * 240 * 2);
  stream->Stop();
  // Stop ends delivery at once: the dequeue reports that there is no frame, not a failure.
  EXPECT_EQ(stream->Dequeue(&frame), DequeueResult::kNone);
}

TEST(BlockCode, ReadsBackWhatWasWrittenAndRefusesAShiftedPicture) {
  const int w = 176, h = 144;
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 128);
  // The two halves differ, so a reader that swapped the fields would be caught.
  const BlockCode written{0xBEEF, 0x1234};
  ASSERT_TRUE(WriteBlockCode(plane.data(), w, h, w, written));
  BlockCode read;
  ASSERT_TRUE(ReadBlockCode(plane.data(), w, h, w, &read));
  EXPECT_EQ(read, written);
  // Four pixels to the side, the blocks' inner pixels straddle two blocks.
  EXPECT_FALSE(ReadBlockCode(plane.data() + 8, w - 8, h, w, &read));
  // One pixel less than the code needs is refused by the writer for width and by the reader for
  // height, before the plane is used.
  EXPECT_FALSE(WriteBlockCode(plane.data(), kBlockCodeWidth - 1, h, w, written));
  EXPECT_FALSE(ReadBlockCode(plane.data(), w, kBlockCodeHeight - 1, w, &read));
}

}  // namespace
}  // namespace kx
