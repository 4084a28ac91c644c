#pragma once

// VideoCodec: the adapter between the engine and the XCL codec library. It owns one codec
// context and offers compress, decompress and rate calls shaped like Video for Windows'
// ICCOMPRESS / ICDECOMPRESS records, so that the encoder thread and the decoder holder keep
// the designed flow (retry as a key frame, refuse predicted frames after damage).
//
// Headers are the 40-byte bitmap headers (bitmap_header_fields.h) in place in the callers'
// buffers. Every span is checked against what the call will read or write; a short one is
// refused, never over-run.
//
// Thread safety: none; one thread at a time (the encoder thread, or a receive thread).

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "platform/xcl/xcl.h"

namespace morvelta {

inline constexpr uint32_t kFourCcXc00 = MakeFourCc('x', 'c', '0', '0');
inline constexpr uint32_t kFourCcXcj0 = MakeFourCc('x', 'c', 'j', '0');

// CompressRecord::flags: this frame must be a key frame.
inline constexpr uint32_t kCompressKeyFrame = 1;
// What Encode writes to *out_flags for a key frame (AVIIF_KEYFRAME): a mask, not a bit number.
inline constexpr uint32_t kOutFlagKeyFrame = 0x10;
// DecompressRecord::flags: the frame is a predicted one (ICDECOMPRESS_NOTKEYFRAME).
inline constexpr uint32_t kDecompressNotKeyFrame = 0x08000000;

// Sizes above this are refused for encoding and decoding alike.
inline constexpr int32_t kMaxVideoDimension = XC_MAX_DIMENSION;
// A compressed frame never exceeds width·height·this bytes; buffers are sized by it.
inline constexpr size_t kMaxCompressedBytesPerPixel = 6;
// GetOutputFormat's output header: the 40-byte header plus four bytes it leaves zeroed.
inline constexpr size_t kOutputHeaderBytes = 44;

// Answers of the calls (the system's codes).
inline constexpr int kCodecOk = 0;
inline constexpr int kCodecBadFormat = -2;
inline constexpr int kCodecCompressFailed = -4;
inline constexpr int kCodecNoContext = -100;
// Decode: the frame was not decoded (damaged, or predicted while a key frame is awaited).
inline constexpr int kCodecNeedKeyFrame = 3;

struct CompressRecord {
  uint32_t flags = 0;
  // kOutputHeaderBytes; its image size becomes the compressed size.
  std::span<uint8_t> output_header;
  std::span<uint8_t> output;
  std::span<const uint8_t> input_header;
  std::span<const uint8_t> input;
  uint32_t* out_flags = nullptr;
};

struct DecompressRecord {
  uint32_t flags = 0;
  // Exactly the compressed frame.
  std::span<const uint8_t> input;
  // At least one picture of the opened size in the opened output format.
  std::span<uint8_t> output;
};

class VideoCodec {
 public:
  // Any FOURCC other than "xc00" and "xc02" becomes "xcj0".
  explicit VideoCodec(uint32_t fourcc);
  ~VideoCodec();
  VideoCodec(const VideoCodec&) = delete;
  VideoCodec& operator=(const VideoCodec&) = delete;

  uint32_t fourcc() const { return ctx_.fourcc; }
  int32_t variant() const { return ctx_.variant; }
  // The context as the library sees it (for inspection).
  const XCcodecContext& context() const { return ctx_; }

  // Copies the 40-byte input header into output_header, zeroes its bytes 40..43 and sets its
  // compression to the FOURCC and its image size to w·h·3. An empty output_header answers
  // kOutputHeaderBytes; a shorter one, or a short input header, -1.
  int GetOutputFormat(std::span<const uint8_t> input_header, std::span<uint8_t> output_header);

  // Starts an encoder for the input header's size: kCodecBadFormat above 1024 (or not
  // positive), -1 when the library refuses the size.
  int EncoderOpen(std::span<const uint8_t> input_header, std::span<uint8_t> output_header,
                  int32_t key_interval);

  // Where the library takes the I420 picture it compresses (the opened size): a caller that
  // writes its picture there and hands it back as record.input spares Encode's copy. Empty
  // when no encoder is open.
  std::span<uint8_t> InputFrame();

  // Compresses record.input (any of the accepted input formats) into record.output: 0;
  // kCodecNoContext for an input format or size it does not take or no encoder;
  // kCodecCompressFailed when a retry as a key frame fails too or the output does not fit.
  int Encode(const CompressRecord& record);

  // kCodecBadFormat unless the input header is this FOURCC at a size in whole 16-pixel blocks
  // up to 1024×1024 and the output header (when given) is that size in a format it can
  // write; else 0.
  int DecoderQuery(std::span<const uint8_t> input_header, std::span<const uint8_t> output_header);

  // Starts a decoder writing the output header's format: 0, or kCodecBadFormat.
  int DecoderOpen(std::span<const uint8_t> input_header, std::span<const uint8_t> output_header);

  // 0 when the picture was written; kCodecNeedKeyFrame after damage (this one or an earlier
  // one: predicted frames are refused until a key frame); kCodecNoContext with no decoder or
  // a record that does not fit.
  int Decode(const DecompressRecord& record);

  // The 16-byte rate block. An empty block answers its size (16); no context or a short
  // block, -1; a block the library refuses, its answer.
  int GetRateBlock(std::span<uint8_t> block);
  int SetRateBlock(std::span<const uint8_t> block);

  void Release();

  bool needs_key() const { return ctx_.needs_key != 0; }

 private:
  size_t DecodedPictureBytes() const;
  // The library's compress, or a failure the test switch chose.
  int CompressFrame();
  int ConvertInput(int pixel_code, int32_t width, int32_t height, std::span<const uint8_t> input);

  XCcodecContext ctx_{};
  // EncoderOpen or DecoderOpen set the context up; the library calls wait for it.
  bool opened_ = false;
};

}  // namespace morvelta
