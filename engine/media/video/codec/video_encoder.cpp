/*
 * Compresses I420 frames on a thread of its own and wraps each result as a packet. HandFrame
 * copies the frame into the codec's input and sets frame_event_; Run wakes, and EncodeOne
 * compresses into output_ and sets output_event_, after which Packet gives the bytes. codec_mutex_
 * keeps SetRate off the codec while a frame is compressed. key_flag_ travels both ways: the key
 * request going in, the kind of frame made coming out.
 */
#include "engine/media/video/codec/video_encoder.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/media/video/codec/bitmap_header_fields.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

namespace bh = bitmap_header;

// A lost wake-up costs at most this long before the stop event is looked at again.
constexpr uint32_t kFrameWaitMs = 500;

}  // namespace

VideoEncoder::VideoEncoder() = default;

// The thread uses this class's members and its Run, so it must end here; the base destructor runs
// after both are gone.
VideoEncoder::~VideoEncoder() { Stop(); }

int VideoEncoder::Open(const VideoFormat& format, bool low_rate) {
  if (codec_) Stop();
  const int32_t width = format.width();
  const int32_t height = format.height();
  if (width <= 0 || height <= 0 || width > kMaxVideoDimension || height > kMaxVideoDimension) {
    return -1;
  }
  BitmapHeader header;
  if (!VideoFormat(nullptr, VideoFormatId::kI420, height, width).ToBitmapHeader(&header)) {
    return -1;
  }
  const auto header_bytes = header.Bytes();
  input_header_.assign(header_bytes.begin(), header_bytes.end());
  auto codec = std::make_unique<VideoCodec>(kFourCcXc02);
  // The worst-case frame plus the 45 bytes before it: 640x480 gives 1843200 + 45 = 1843245. The
  // size check above keeps this product small.
  output_.assign(static_cast<size_t>(width) * height * kMaxCompressedBytesPerPixel + kFrameOffset,
                 0);
  const int32_t key_interval = low_rate ? kLowRateKeyIntervalFrames : kNoKeyIntervalFrames;
  if (codec->GetOutputFormat(input_header_, output_) != 0 ||
      codec->EncoderOpen(input_header_, output_, key_interval) != 0) {
    output_ = {};
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    codec_ = std::move(codec);
  }
  output_valid_.store(false, std::memory_order_release);
  // SetRate takes codec_mutex_ itself, so the lock above must be released by now, and it changes
  // nothing unless codec_ is already in place.
  SetRate(kInitialRate);
  if (Start() != 0) {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    codec_.reset();
    output_ = {};
    return -1;
  }
  return 0;
}

void VideoEncoder::Stop() {
  // Joined before the lock is taken: EncodeOne needs codec_mutex_ to finish, so joining while
  // holding it could wait forever. Afterwards no thread is left writing to output_.
  StopAndJoin();
  std::lock_guard<std::mutex> lock(codec_mutex_);
  if (!codec_) return;
  codec_.reset();
  output_ = {};
  output_valid_.store(false, std::memory_order_release);
}

uint32_t VideoEncoder::SetRate(uint32_t value) {
  std::lock_guard<std::mutex> lock(codec_mutex_);
  if (!codec_) return rate();
  std::array<uint8_t, XC_RATE_BLOCK_BYTES> block{};
  // Read first, so that the fields other than the rate value go back unchanged.
  if (codec_->GetRateBlock(block) != XC_OK) return rate();
  for (size_t i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(value >> (8 * i));
  // The check byte is the constant XORed with the other bytes of the block, so it must be computed
  // after the value is written, low byte first (100 becomes 64 00 00 00 in hex).
  uint8_t check = XC_RATE_CHECK_CONSTANT;
  for (size_t i = 0; i < block.size(); ++i) {
    if (i != XC_RATE_CHECK_OFFSET) check ^= block[i];
  }
  block[XC_RATE_CHECK_OFFSET] = check;
  // A value the codec refuses (0, or beyond its range) leaves the current one in force.
  if (codec_->SetRateBlock(block) == XC_OK) rate_.store(value, std::memory_order_release);
  return rate();
}

void VideoEncoder::HandFrame(std::span<const uint8_t> frame, bool key, uint32_t interval_ms) {
  size_t bytes = 0;
  {
    // Straight into the library's own input: the one copy the frame needs.
    std::lock_guard<std::mutex> lock(codec_mutex_);
    const std::span<uint8_t> input = codec_ ? codec_->InputFrame() : std::span<uint8_t>();
    if (input.empty()) {
      // Not open: the frame is answered as not made, so that the sender does not wait for it.
      output_valid_.store(false, std::memory_order_release);
      output_event_.Set();
      return;
    }
    // A frame of another size is cut, and the codec refuses it as short.
    bytes = std::min(frame.size(), input.size());
    // An empty span may hold a null pointer, which memcpy does not allow even for zero bytes.
    if (bytes != 0) std::memcpy(input.data(), frame.data(), bytes);
  }
  input_bytes_.store(bytes, std::memory_order_relaxed);
  key_flag_.store(key, std::memory_order_relaxed);
  interval_ms_.store(interval_ms, std::memory_order_relaxed);
  output_valid_.store(true, std::memory_order_release);
  frame_event_.Set();
}

std::span<uint8_t> VideoEncoder::Packet() {
  if (!output_valid() || output_.size() < kFrameOffset) return {};
  // The image size already counts the five bytes before the frame. The cap keeps the span inside
  // the buffer whatever the header says.
  const size_t length = std::min<size_t>(bh::ImageSize(output_), output_.size() - kPacketOffset);
  return std::span<uint8_t>(output_).subspan(kPacketOffset, length);
}

void VideoEncoder::EncodeOne() {
  const bool key_requested = key_flag_.load(std::memory_order_acquire);
  key_flag_.store(false, std::memory_order_relaxed);
  uint32_t out_flags = 0;
  int result = kCodecNoContext;
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    if (codec_) {
      CompressRecord record;
      record.flags = key_requested ? kCompressKeyFrame : 0;
      record.output_header = output_;
      record.output = std::span<uint8_t>(output_).subspan(kFrameOffset);
      record.input_header = input_header_;
      // The frame HandFrame put into the codec's input, which Encode then does not copy.
      const std::span<uint8_t> input = codec_->InputFrame();
      record.input =
          input.first(std::min(input.size(), input_bytes_.load(std::memory_order_relaxed)));
      record.out_flags = &out_flags;
      result = codec_->Encode(record);
    }
  }
  // out_flags starts at 0, so without a codec this reads as no key frame.
  const bool key = (out_flags & kOutFlagKeyFrame) != 0;
  if (result == 0) {
    const uint32_t interval = interval_ms_.load(std::memory_order_relaxed);
    output_[kPacketOffset] = key ? 1 : 0;
    for (size_t i = 0; i < 4; ++i) {
      output_[kIntervalOffset + i] = static_cast<uint8_t>(interval >> (8 * i));
    }
    // The codec left the compressed size here; the key byte and the interval add five, so a
    // 1000-byte frame makes a 1005-byte packet.
    bh::SetImageSize(output_, bh::ImageSize(output_) + 5);
  }
  key_flag_.store(key, std::memory_order_relaxed);
  output_valid_.store(result == 0, std::memory_order_release);
  // Set last and on failure too, so that a waiting sender is released and finds both fields up to
  // date.
  output_event_.Set();
}

uint32_t VideoEncoder::Run(void* /*param*/) {
  pthread_setname_np(pthread_self(), "kx-encoder");
  kx::Event* const events[] = {&stop_event(), &frame_event_};
  for (;;) {
    const int ready = kx::WaitAny(events, kFrameWaitMs);
    // Index 0 is the stop event and 1 a handed frame; a timeout matches neither and the loop waits
    // again.
    if (ready == 0 || ready == kx::kWaitFailed) break;
    if (ready == 1) EncodeOne();
  }
  done_event().Set();
  return 0;
}

}  // namespace morvelta
