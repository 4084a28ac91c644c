/*
 * Turns raw camera samples into tightly packed pictures and passes them on, at a limited rate,
 * through a block shared with a reader. SetFormat fixes the packed size, CreateMapping needs that
 * size before it accepts a block, and from then on OnSample measures the source rate, decides
 * whether the frame passes and packs it with CopyPacked. The grabber's own lock is taken first and
 * the mapping mutex inside it. ReleaseMapping empties the mapping, after which samples are
 * dropped.
 */
#include "engine/media/video/capture/frame_grabber.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/media/video/capture/capture_constants.h"
#include "engine/media/video/capture/frame_mapping.h"
#include "engine/media/video/convert/converter_routines.h"

namespace morvelta {
namespace {

// Divided by the gap between two frames this gives a rate: 666,666 units give 150, which is 15
// frames per second.
constexpr int64_t kRateUnitsPerInterval = 100'000'000;  // 100-ns units x frames per 10 s
// Divided by the limit this gives the spacing of passed frames: 1500 gives 666,666 units, about
// 66.7 ms.
constexpr int64_t kLimitUnits = 1'000'000'000;          // 100-ns units x frames per 100 s

enum class Layout { kNone, kPlanar420, kPacked };

// For planar 4:2:0 the pixel size counts the luma plane alone; the callers add the chroma
// themselves.
Layout LayoutOf(VideoFormatId id, size_t* bytes_per_pixel) {
  switch (id) {
    case VideoFormatId::kI420:
    case VideoFormatId::kIyuv:
    case VideoFormatId::kYv12:
      *bytes_per_pixel = 1;
      return Layout::kPlanar420;
    case VideoFormatId::kYuy2:
    case VideoFormatId::kUyvy:
      *bytes_per_pixel = 2;
      return Layout::kPacked;
    case VideoFormatId::kRgb24:
      *bytes_per_pixel = 3;
      return Layout::kPacked;
    case VideoFormatId::kRgb32:
      *bytes_per_pixel = 4;
      return Layout::kPacked;
    default:
      *bytes_per_pixel = 0;
      return Layout::kNone;
  }
}

// Copies `lines` lines of `line_bytes` from `src` (`stride` apart, starting `base` bytes in,
// reversed when asked) to the tight `dst`, as far as the sample's `bytes` reach.
void CopyLines(const uint8_t* src, size_t bytes, size_t base, size_t stride, size_t line_bytes,
               size_t lines, bool reverse, uint8_t* dst) {
  for (size_t i = 0; i < lines; ++i) {
    const size_t from = base + (reverse ? lines - 1 - i : i) * stride;
    // Testing `from` first keeps the subtraction from wrapping. Going forward, later lines lie
    // still further out, so the copy ends; reversed, the first lines lie at the sample's end and
    // later ones may still fit.
    if (from > bytes || bytes - from < line_bytes) {
      if (!reverse) return;
      continue;
    }
    std::memcpy(dst + i * line_bytes, src + from, line_bytes);
  }
}

}  // namespace

size_t PackedFrameBytes(const GrabberFormat& format) {
  size_t per_pixel = 0;
  const Layout layout = LayoutOf(format.id, &per_pixel);
  if (layout == Layout::kNone || format.width <= 0 || format.height <= 0 ||
      format.width > kMaxPictureSide || format.height > kMaxPictureSide) {
    return 0;
  }
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  if (format.bytes_per_line < width * per_pixel) return 0;
  if (layout == Layout::kPlanar420) {
    // Chroma is halved both ways, so odd sides cannot be packed. 640x480 gives 307,200 x 3 / 2 =
    // 460,800 bytes.
    if (format.width % 2 != 0 || format.height % 2 != 0) return 0;
    return width * height * 3 / 2;
  }
  return width * per_pixel * height;
}

FrameGrabber::FrameGrabber() : rate_limit_(capture::kDefaultRateLimit) {}

bool FrameGrabber::SetFormat(const GrabberFormat& format) {
  std::lock_guard<std::mutex> lock(lock_);
  const size_t bytes = PackedFrameBytes(format);
  // The bound keeps two frames plus the header within 32 bits. Size 0 after a refusal makes
  // CreateMapping answer -1.
  if (bytes == 0 || bytes > UINT32_MAX / 4) {
    frame_size_ = 0;
    return false;
  }
  format_ = format;
  frame_size_ = static_cast<uint32_t>(bytes);
  return true;
}

uint32_t FrameGrabber::frame_size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return frame_size_;
}

void FrameGrabber::SetRate(int32_t limit) {
  std::lock_guard<std::mutex> lock(lock_);
  rate_limit_ = std::clamp(limit, capture::kMinRateLimit, capture::kMaxRateLimit);
}

int32_t FrameGrabber::GetRate() const {
  std::lock_guard<std::mutex> lock(lock_);
  return rate_limit_;
}

int FrameGrabber::CreateMapping(std::span<uint8_t> block, std::timed_mutex& mapping_mutex,
                                kx::Event& frame_event, uint32_t* frame_size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (frame_size_ == 0 || block.size() < capture::FrameMappingBytes(frame_size_)) return -1;
  mapping_ = block.first(capture::FrameMappingBytes(frame_size_));
  mapping_mutex_ = &mapping_mutex;
  frame_event_ = &frame_event;
  if (frame_size != nullptr) *frame_size = frame_size_;
  return 0;
}

void FrameGrabber::ReleaseMapping() {
  // Waits for an OnSample in progress, so no sample writes to the block once this returns.
  std::lock_guard<std::mutex> lock(lock_);
  mapping_ = {};
  mapping_mutex_ = nullptr;
  frame_event_ = nullptr;
}

void FrameGrabber::CopyPacked(const uint8_t* data, size_t bytes, uint8_t* half) const {
  size_t per_pixel = 0;
  const Layout layout = LayoutOf(format_.id, &per_pixel);
  const size_t width = static_cast<size_t>(format_.width);
  const size_t height = static_cast<size_t>(format_.height);
  const size_t stride = format_.bytes_per_line;
  const size_t line_bytes = width * per_pixel;
  const bool reverse = format_.top_down;
  // With no padding and no reversal the planes already lie as wanted, so one copy does, cut to the
  // half's size.
  if (stride == line_bytes && !reverse) {
    std::memcpy(half, data, std::min<size_t>(bytes, frame_size_));
    return;
  }
  CopyLines(data, bytes, 0, stride, line_bytes, height, reverse, half);
  if (layout != Layout::kPlanar420) return;
  const size_t luma = width * height;
  const size_t chroma_stride = stride / 2, chroma_width = width / 2, chroma_lines = height / 2;
  // The source planes are found by stride, the packed ones by width. At 640x480 with a stride of
  // 704, chroma starts at 337,920 and 422,400 in the sample but at 307,200 and 384,000 in the
  // half.
  const size_t first_chroma = stride * height;
  CopyLines(data, bytes, first_chroma, chroma_stride, chroma_width, chroma_lines, false,
            half + luma);
  CopyLines(data, bytes, first_chroma + chroma_stride * chroma_lines, chroma_stride, chroma_width,
            chroma_lines, false, half + luma + luma / 4);
}

void FrameGrabber::OnSample(const uint8_t* data, size_t bytes, int64_t time_100ns) {
  std::lock_guard<std::mutex> lock(lock_);
  if (mapping_.empty() || data == nullptr || bytes == 0) return;
  // A repeated or earlier time would make the gap zero or negative, and the gap is a divisor
  // below.
  if (time_100ns <= last_time_) return;
  const int64_t elapsed = time_100ns - last_time_;
  rates_[rate_position_] = static_cast<uint32_t>(kRateUnitsPerInterval / elapsed);
  rate_position_ = (rate_position_ + 1) % rates_.size();
  // Credit is time still owed for passed frames, and it drains as time goes by. At a limit of 1500
  // a 30 fps camera soon settles at credit 999,999 (skipped), then 666,666 (passed), so every
  // second frame goes through.
  credit_ = std::max<int64_t>(0, credit_ - elapsed);
  last_time_ = time_100ns;
  const int64_t interval = kLimitUnits / rate_limit_;
  // Matters when the limit was raised: debt run up at the old, longer interval would otherwise
  // hold frames back for seconds.
  credit_ = std::min(credit_, 2 * interval);
  if (credit_ > interval) return;
  credit_ += interval;

  // The rate goes into the mapping with the frame, under the mapping mutex, so that the
  // reader never sees it half written; a skipped frame leaves it for the next one.
  std::unique_lock<std::timed_mutex> mapping_lock(*mapping_mutex_, std::try_to_lock);
  // The capture thread drops the frame rather than wait for a reader that is converting; its
  // credit stays spent.
  if (!mapping_lock.owns_lock()) return;
  const uint32_t rate_sum = std::accumulate(rates_.begin(), rates_.end(), 0u);
  capture::WriteMappingU32(mapping_, capture::kMappingRateOffset, rate_sum);
  const uint32_t counter = capture::ReadMappingU32(mapping_, capture::kMappingCounterOffset);
  capture::WriteMappingU32(mapping_, capture::kMappingCounterOffset, counter + 1);
  const bool second = (mapping_[capture::kMappingFlagsOffset] & capture::kMappingSecondHalf) != 0;
  uint8_t* half = mapping_.data() + capture::kMappingHeaderBytes + (second ? frame_size_ : 0);
  CopyPacked(data, bytes, half);
  // Set after the copy, so a woken reader finds the whole picture.
  frame_event_->Set();
}

}  // namespace morvelta
