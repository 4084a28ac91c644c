/*
 * Makes the packets a peer would send for a video stream, either from a real encoder or from
 * made-up bytes. Each kind of frame ends in Cut, which puts the prefix in front and splits the
 * result into pieces. The picture index and the frame number advance from call to call, so one
 * object stands for one continuous stream.
 */
#include "tests/engine/media/receivers/test_video_stream.h"

#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/split_frame.h"
#include "engine/media/packet/video_frame_prefix.h"
#include "engine/media/video/codec/bitmap_header_fields.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta::test {
namespace {

constexpr size_t kFragmentBytes = 1200;
constexpr size_t kFreeSlots = 48;

}  // namespace

TestVideoStream::TestVideoStream(int width, int height)
    : width_(width),
      height_(height),
      codec_(std::make_unique<VideoCodec>(kFourCcXc02)),
      output_header_(kOutputHeaderBytes),
      output_(static_cast<size_t>(width) * height * kMaxCompressedBytesPerPixel) {
  const auto input_header = I420Header(width, height);
  // Fills output_header_, which EncoderOpen then takes, so the order matters.
  codec_->GetOutputFormat(input_header, output_header_);
  codec_->EncoderOpen(input_header, output_header_, 1000000);
}

std::array<uint8_t, kBitmapHeaderBytes> TestVideoStream::header() const {
  return I420Header(width_, height_);
}

Pieces TestVideoStream::NextFrame(uint32_t interval_ms, bool key) {
  const auto input_header = I420Header(width_, height_);
  const auto picture = MovingPicture(width_, height_, index_);
  CompressRecord record;
  // The first picture has no predecessor to be predicted from, so it is a key frame whatever the
  // caller asks.
  record.flags = key || index_ == 0 ? kCompressKeyFrame : 0;
  record.output_header = output_header_;
  record.output = output_;
  record.input_header = input_header;
  record.input = picture;
  ++index_;
  if (codec_->Encode(record) != 0) return {};
  // The buffer has room for the largest result; the header tells how much of it this frame used.
  const std::vector<uint8_t> compressed(output_.begin(),
                                        output_.begin() + bitmap_header::ImageSize(output_header_));
  // The prefix follows what the encoder produced, not what was requested.
  return Cut(FrameKind(compressed) == kFrameKindIntra, interval_ms, compressed);
}

Pieces TestVideoStream::GarbageFrame(uint32_t interval_ms, size_t compressed_bytes) {
  // Needs at least two bytes, since the second is overwritten below.
  std::vector<uint8_t> compressed(compressed_bytes, 0xA5);
  // A predicted frame's kind bits, so the decoder tries it as one.
  compressed[1] = 0x20;
  return Cut(false, interval_ms, compressed);
}

Pieces TestVideoStream::FrameOfSize(uint32_t interval_ms, size_t compressed_bytes, bool key) {
  std::vector<uint8_t> compressed(compressed_bytes);
  // A pattern that wraps at 256, so byte 40 holds 280 - 256 = 24. At least two bytes are needed
  // here too.
  for (size_t i = 0; i < compressed.size(); ++i) compressed[i] = static_cast<uint8_t>(i * 7);
  compressed[1] = 0;
  return Cut(key, interval_ms, compressed);
}

Pieces TestVideoStream::Cut(bool key, uint32_t interval_ms,
                            const std::vector<uint8_t>& compressed) {
  std::vector<uint8_t> frame;
  ByteWriter writer(frame);
  VideoFramePrefix prefix;
  prefix.key = key;
  prefix.interval_ms = interval_ms;
  // Intervals past the encoder's bound are what a hostile peer sends: written by hand.
  if (!WriteVideoFramePrefix(prefix, writer)) {
    writer.WriteU8(key ? 1 : 0);
    // Low byte first: 70000 would go out as 70 11 01 00 in hex.
    writer.WriteU32Le(interval_ms);
  }
  writer.WriteBytes(compressed);
  Pieces pieces;
  // Raised once per frame, so all its pieces share a number; the first frame gets 1.
  ++frame_number_;
  SplitFrame(frame, kFragmentBytes, kFreeSlots, frame_number_, pieces);
  return pieces;
}

}  // namespace morvelta::test
