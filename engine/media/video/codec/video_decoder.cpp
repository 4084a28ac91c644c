/*
 * Decodes a peer's compressed frames out of one buffer that the receiver fills itself. Open checks
 * the format with the codec, then allocates room for a header plus a worst-case frame; input()
 * exposes the part after the header, and Decode passes its first bytes on. A non-null codec_ marks
 * the decoder as open.
 */
#include "engine/media/video/codec/video_decoder.h"

#include <algorithm>
#include <cstdlib>

namespace morvelta {
namespace {

namespace bh = bitmap_header;

// A bitmap header's height may be negative, so its absolute value counts. A 640x480 picture takes
// 921600 bytes as 24-bit RGB, 614400 as YUY2 and 460800 in the default case.
size_t PictureBytes(std::span<const uint8_t> header) {
  const size_t pixels =
      static_cast<size_t>(bh::Width(header)) * static_cast<size_t>(std::abs(bh::Height(header)));
  switch (bh::Compression(header)) {
    case bh::kRgb:
      return pixels * (bh::BitCount(header) / 8);
    case bh::kYuy2:
    case bh::kUyvy:
      return pixels * 2;
    default:
      return pixels * 3 / 2;
  }
}

}  // namespace

int VideoDecoder::Open(std::span<const uint8_t> output_header, uint32_t fourcc) {
  if (codec_) Close();
  if (!bh::Fits(output_header)) return -1;
  auto codec = std::make_unique<VideoCodec>(fourcc);
  std::copy_n(output_header.begin(), bh::kBytes, output_header_.begin());
  std::array<uint8_t, bh::kBytes> input_header = output_header_;
  // The stream's own FOURCC: one the codec does not know (it became "xcj0") fails the query.
  bh::SetCompression(input_header, fourcc);
  // Queried before anything is sized by the header: the size comes from the peer.
  if (codec->DecoderQuery(input_header, output_header_) != 0) return -1;
  const size_t pixels = static_cast<size_t>(bh::Width(output_header_)) *
                        static_cast<size_t>(std::abs(bh::Height(output_header_)));
  buffer_.assign(kInputOffset + pixels * kMaxCompressedBytesPerPixel, 0);
  std::copy(input_header.begin(), input_header.end(), buffer_.begin());
  if (codec->DecoderOpen(input_header, output_header_) != 0) {
    buffer_ = {};
    return -1;
  }
  fourcc_ = fourcc;
  output_bytes_ = PictureBytes(output_header_);
  // Set last, so that each failure above leaves codec_ null and the decoder closed.
  codec_ = std::move(codec);
  return 0;
}

std::span<uint8_t> VideoDecoder::input() {
  if (!codec_) return {};
  return std::span<uint8_t>(buffer_).subspan(kInputOffset);
}

int VideoDecoder::Decode(size_t compressed_bytes, std::span<uint8_t> output, bool key) {
  if (!codec_) return -1;
  const std::span<uint8_t> area = input();
  // first() below does not check its count, so a longer frame must be refused here.
  if (compressed_bytes > area.size()) return -1;
  DecompressRecord record;
  record.flags = key ? 0 : kDecompressNotKeyFrame;
  record.input = area.first(compressed_bytes);
  record.output = output;
  return codec_->Decode(record) == 0 ? 0 : -1;
}

void VideoDecoder::Close() {
  if (!codec_) return;
  codec_->Release();
  buffer_ = {};
  output_bytes_ = 0;
  codec_.reset();
}

}  // namespace morvelta
