// The grabber's rate limit, its source rate, the mapping halves and the packing copy, driven
// with scripted timestamps (100-ns units).
#include "engine/media/video/capture/frame_grabber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <numeric>
#include <vector>

#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/capture/frame_mapping.h"

namespace morvelta {
namespace {

// At 10,000,000 units a second, 30 frames a second are 333,333 units apart (rounded down) and 25
// frames are 400,000 apart.
constexpr int64_t k30FpsInterval = 333'333;
constexpr int64_t k25FpsInterval = 400'000;
// Differs from the zeros that fill the mapping, so a write past its end changes at least one of
// these bytes unless it happens to write 0x55 itself.
constexpr uint8_t kCanary = 0x55;
constexpr size_t kCanaryBytes = 32;

// A grabber writing into a block with a canary behind the mapping.
class GrabberTest : public ::testing::Test {
 protected:
  // The format has to be set first, because the block is sized from the frame size it yields. A
  // fatal assertion in here returns only from this helper, not from the test that called it.
  void Connect(const GrabberFormat& format) {
    ASSERT_TRUE(grabber_.SetFormat(format));
    frame_size_ = grabber_.frame_size();
    block_.assign(capture::FrameMappingBytes(frame_size_) + kCanaryBytes, kCanary);
    std::fill(block_.begin(), block_.end() - kCanaryBytes, 0);
    uint32_t reported = 0;
    // The grabber goes on writing into the storage of block_ after this call, so the vector must
    // not be resized while the mapping is in use.
    ASSERT_EQ(grabber_.CreateMapping(block_, mutex_, event_, &reported), 0);
    EXPECT_EQ(reported, frame_size_);
  }

  uint32_t Counter() const {
    return capture::ReadMappingU32(block_, capture::kMappingCounterOffset);
  }
  uint32_t Rate() const { return capture::ReadMappingU32(block_, capture::kMappingRateOffset); }
  // The halves lie one after the other behind the header. An 8x4 I420 frame has 48 bytes, so half
  // 1 starts 48 bytes after half 0.
  std::vector<uint8_t> Half(int which) const {
    const auto begin = block_.begin() + capture::kMappingHeaderBytes + which * frame_size_;
    return std::vector<uint8_t>(begin, begin + frame_size_);
  }
  // Plays the reader's part: toggling this bit sends the next sample to the other half. All other
  // flag bits stay as they are.
  void Flip() { block_[capture::kMappingFlagsOffset] ^= capture::kMappingSecondHalf; }
  bool CanaryIntact() const {
    return std::all_of(block_.end() - kCanaryBytes, block_.end(),
                       [](uint8_t b) { return b == kCanary; });
  }

  static GrabberFormat I420(int w, int h) {
    return GrabberFormat{VideoFormatId::kI420, w, h, static_cast<size_t>(w), false};
  }

  FrameGrabber grabber_;
  std::vector<uint8_t> block_;
  std::timed_mutex mutex_;
  kx::Event event_{kx::Event::Mode::kAutoReset, false};
  uint32_t frame_size_ = 0;
};

TEST_F(GrabberTest, LimitOf1000PassesFrames1_2_5_8_11Of30Fps) {
  Connect(I420(8, 4));
  // Rates are in hundredths of a frame per second, so 1000 means 10 frames a second, or every
  // third frame of a 30 fps source. Three intervals make 999,999 units, one short of a full tenth
  // of a second, and such a frame must still pass.
  grabber_.SetRate(1000);
  const std::vector<uint8_t> frame(frame_size_, 7);
  std::vector<int> passed;
  for (int n = 1; n <= 17; ++n) {
    // The counter moves only when a sample is written, so comparing it before and after shows
    // whether this frame passed the limit.
    const uint32_t before = Counter();
    grabber_.OnSample(frame.data(), frame.size(), n * k30FpsInterval);
    if (Counter() != before) passed.push_back(n);
  }
  EXPECT_EQ(passed, (std::vector<int>{1, 2, 5, 8, 11, 14, 17}));
}

TEST_F(GrabberTest, SteadyTwentyFiveFpsReadsAsRate2500) {
  Connect(I420(8, 4));
  grabber_.SetRate(3000);
  const std::vector<uint8_t> frame(frame_size_, 1);
  // The first interval (from time 0) leaves the ring once ten more have come.
  for (int n = 1; n <= 11; ++n) grabber_.OnSample(frame.data(), frame.size(), n * k25FpsInterval);
  // 400,000 units between frames are 25 frames a second, which reads as 2500 in hundredths. The
  // limit of 3000 lies above that, so all eleven frames are written and counted.
  EXPECT_EQ(Rate(), 2500u);
  EXPECT_EQ(Counter(), 11u);
  EXPECT_TRUE(event_.Wait(0));
}

TEST_F(GrabberTest, RateLimitIsClamped) {
  struct Case {
    int32_t set;
    int32_t stored;
  };
  // Values are held between 25 and 3000, that is between a quarter of a frame and 30 frames a
  // second. A negative value ends at the lower bound like one that is too small.
  for (const Case& c : {Case{10, 25}, Case{25, 25}, Case{1000, 1000}, Case{3000, 3000},
                        Case{5000, 3000}, Case{-7, 25}}) {
    SCOPED_TRACE(c.set);
    grabber_.SetRate(c.set);
    EXPECT_EQ(grabber_.GetRate(), c.stored);
  }
}

TEST_F(GrabberTest, DropsOldTimestampsAndFramesMeetingABusyMutex) {
  Connect(I420(8, 4));
  grabber_.SetRate(3000);
  const std::vector<uint8_t> frame(frame_size_, 3);
  grabber_.OnSample(frame.data(), frame.size(), 10 * k25FpsInterval);
  ASSERT_EQ(Counter(), 1u);
  // Takes the signal of the first frame off the auto-reset event, so that the later check for no
  // signal speaks only of the dropped samples.
  ASSERT_TRUE(event_.Wait(0));

  grabber_.OnSample(frame.data(), frame.size(), 10 * k25FpsInterval);      // equal
  grabber_.OnSample(frame.data(), frame.size(), 10 * k25FpsInterval - 1);  // earlier
  EXPECT_EQ(Counter(), 1u);

  {
    std::lock_guard<std::timed_mutex> reader(mutex_);
    grabber_.OnSample(frame.data(), frame.size(), 11 * k25FpsInterval);
  }
  EXPECT_EQ(Counter(), 1u);
  EXPECT_FALSE(event_.Wait(0));

  // The frame that met the busy mutex is lost, not written later: this one brings the counter to
  // 2, not 3.
  grabber_.OnSample(frame.data(), frame.size(), 12 * k25FpsInterval);
  EXPECT_EQ(Counter(), 2u);
}

TEST_F(GrabberTest, WritesNothingWithoutMappingOrData) {
  Connect(I420(8, 4));
  const std::vector<uint8_t> frame(frame_size_, 3);
  // The timestamps keep rising through this test, so the rule against old timestamps cannot be
  // what stops these samples.
  grabber_.OnSample(frame.data(), 0, k25FpsInterval);
  grabber_.OnSample(nullptr, frame.size(), 2 * k25FpsInterval);
  EXPECT_EQ(Counter(), 0u);
  // The block belongs to the test and outlives the mapping, so its counter and halves can still be
  // read to show that nothing arrived after the release.
  grabber_.ReleaseMapping();
  grabber_.OnSample(frame.data(), frame.size(), 3 * k25FpsInterval);
  EXPECT_EQ(Counter(), 0u);
  EXPECT_EQ(Half(0), std::vector<uint8_t>(frame_size_, 0));
}

TEST_F(GrabberTest, WritesTheHalfNamedByTheFlagAndCutsLargeSamples) {
  Connect(I420(8, 4));
  grabber_.SetRate(3000);
  // 88 bytes for a 48-byte half: without the cut the last 40 would land in half 1, which is why
  // half 1 is checked for zeros.
  std::vector<uint8_t> first(frame_size_ + 40, 0xA1);
  grabber_.OnSample(first.data(), first.size(), k25FpsInterval);
  EXPECT_EQ(Half(0), std::vector<uint8_t>(frame_size_, 0xA1));
  EXPECT_EQ(Half(1), std::vector<uint8_t>(frame_size_, 0));

  // Until the reader flips the flag the same half is written again.
  std::vector<uint8_t> second(frame_size_, 0xB2);
  grabber_.OnSample(second.data(), second.size(), 2 * k25FpsInterval);
  EXPECT_EQ(Half(0), std::vector<uint8_t>(frame_size_, 0xB2));

  Flip();
  // Half 1 is the last thing before the canary, so an uncut copy of these 1048 bytes would run
  // over it.
  std::vector<uint8_t> third(frame_size_ + 1000, 0xC3);
  grabber_.OnSample(third.data(), third.size(), 3 * k25FpsInterval);
  EXPECT_EQ(Half(1), std::vector<uint8_t>(frame_size_, 0xC3));
  EXPECT_EQ(Half(0), std::vector<uint8_t>(frame_size_, 0xB2));
  EXPECT_TRUE(CanaryIntact());
}

// A tight picture as the driver has it (RGB top line first), and how the driver delivers it:
// with its lines padded.
struct PackCase {
  const char* name;
  GrabberFormat format;
  size_t line_bytes;  // tight bytes of a luma (or packed) line
  bool planar;
};

// Does the reverse of the grabber's packing. For 16x6 I420 with 24 bytes per line, the 144 tight
// bytes become 6 luma lines of 24 and twice 3 chroma lines of 12, 216 bytes in all.
std::vector<uint8_t> Deliver(const PackCase& c, const std::vector<uint8_t>& tight) {
  const GrabberFormat& f = c.format;
  const size_t h = static_cast<size_t>(f.height);
  std::vector<uint8_t> out;
  auto put_lines = [&](size_t base, size_t lines, size_t line_bytes, size_t stride) {
    for (size_t i = 0; i < lines; ++i) {
      const size_t from = base + i * line_bytes;
      out.insert(out.end(), tight.begin() + from, tight.begin() + from + line_bytes);
      out.insert(out.end(), stride - line_bytes, 0xEE);
    }
  };
  put_lines(0, h, c.line_bytes, f.bytes_per_line);
  if (c.planar) {
    const size_t luma = c.line_bytes * h;
    put_lines(luma, h / 2, c.line_bytes / 2, f.bytes_per_line / 2);
    put_lines(luma + luma / 4, h / 2, c.line_bytes / 2, f.bytes_per_line / 2);
  }
  return out;
}

TEST_F(GrabberTest, PacksPaddedLinesAndReversesTopDownRgb) {
  const PackCase cases[] = {
      {"I420 padded", {VideoFormatId::kI420, 16, 6, 24, false}, 16, true},
      {"YUY2 padded", {VideoFormatId::kYuy2, 8, 4, 20, false}, 16, false},
      {"RGB24 top-down", {VideoFormatId::kRgb24, 8, 4, 24, true}, 24, false},
      {"RGB24 top-down padded", {VideoFormatId::kRgb24, 8, 4, 28, true}, 24, false},
      {"RGB32 top-down", {VideoFormatId::kRgb32, 4, 6, 16, true}, 16, false},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new grabber and block for each case, since the frame size differs; only the mutex and the
    // event are shared.
    FrameGrabber grabber;
    ASSERT_TRUE(grabber.SetFormat(c.format));
    const uint32_t size = grabber.frame_size();
    std::vector<uint8_t> tight(size);
    // The largest picture in the table has 144 bytes, so the values 1 to 144 are distinct within a
    // picture. None equals the 0xEE padding or the zeros of an unwritten mapping, so a misplaced
    // byte shows.
    std::iota(tight.begin(), tight.end(), 1);
    std::vector<uint8_t> block(capture::FrameMappingBytes(size) + kCanaryBytes, kCanary);
    std::fill(block.begin(), block.end() - kCanaryBytes, 0);
    ASSERT_EQ(grabber.CreateMapping(block, mutex_, event_, nullptr), 0);
    const std::vector<uint8_t> delivered = Deliver(c, tight);
    grabber.OnSample(delivered.data(), delivered.size(), k25FpsInterval);

    std::vector<uint8_t> expected = tight;
    if (c.format.top_down) {
      // The mapping holds the picture bottom line first.
      const size_t lines = static_cast<size_t>(c.format.height);
      for (size_t i = 0; i < lines; ++i) {
        std::copy_n(tight.begin() + (lines - 1 - i) * c.line_bytes, c.line_bytes,
                    expected.begin() + i * c.line_bytes);
      }
    }
    const auto half = block.begin() + capture::kMappingHeaderBytes;
    EXPECT_EQ(std::vector<uint8_t>(half, half + size), expected);
    EXPECT_TRUE(std::all_of(block.end() - kCanaryBytes, block.end(),
                            [](uint8_t b) { return b == kCanary; }));
  }
}

// The result is the packed size whatever the line length: 320x240 I420 gives 115200 bytes with
// lines of 320 or of 384. A format that cannot be packed gives 0, as when a YUY2 line has 600
// bytes where 320 pixels need 640.
TEST(PackedFrameBytes, TightSizesAndRefusals) {
  struct Case {
    const char* name;
    GrabberFormat format;
    size_t bytes;
  };
  const Case cases[] = {
      {"I420", {VideoFormatId::kI420, 320, 240, 320, false}, 115200},
      {"I420 padded", {VideoFormatId::kI420, 320, 240, 384, false}, 115200},
      {"YV12", {VideoFormatId::kYv12, 160, 120, 160, false}, 28800},
      {"YUY2", {VideoFormatId::kYuy2, 320, 240, 640, false}, 153600},
      {"UYVY", {VideoFormatId::kUyvy, 320, 240, 640, false}, 153600},
      {"RGB24", {VideoFormatId::kRgb24, 320, 240, 960, true}, 230400},
      {"RGB32", {VideoFormatId::kRgb32, 320, 240, 1280, true}, 307200},
      {"line shorter than the picture", {VideoFormatId::kYuy2, 320, 240, 600, false}, 0},
      {"compressed", {VideoFormatId::kMjpg, 320, 240, 0, false}, 0},
      {"unknown", {VideoFormatId::kInvalid, 320, 240, 640, false}, 0},
      {"odd planar", {VideoFormatId::kI420, 321, 240, 321, false}, 0},
      {"too wide", {VideoFormatId::kI420, 8200, 240, 8200, false}, 0},
      {"empty", {VideoFormatId::kI420, 0, 240, 0, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PackedFrameBytes(c.format), c.bytes);
  }
}

TEST(FrameGrabber, RefusesAMappingWithoutFormatOrRoom) {
  FrameGrabber grabber;
  std::timed_mutex mutex;
  kx::Event event(kx::Event::Mode::kAutoReset, false);
  std::vector<uint8_t> block(1000);
  // Without a format there is no frame size to lay out, so the mapping is refused however large
  // the block is.
  EXPECT_EQ(grabber.CreateMapping(block, mutex, event, nullptr), -1);
  ASSERT_TRUE(grabber.SetFormat({VideoFormatId::kI420, 16, 16, 16, false}));
  // One byte below the size needed for the 384-byte frame, the closest block that must still be
  // refused.
  std::vector<uint8_t> small(capture::FrameMappingBytes(grabber.frame_size()) - 1);
  EXPECT_EQ(grabber.CreateMapping(small, mutex, event, nullptr), -1);
  // A refused format also clears the one set before: the frame size falls from 384 to 0 instead of
  // keeping its old value.
  EXPECT_FALSE(grabber.SetFormat({VideoFormatId::kMjpg, 16, 16, 16, false}));
  EXPECT_EQ(grabber.frame_size(), 0u);
}

}  // namespace
}  // namespace morvelta
