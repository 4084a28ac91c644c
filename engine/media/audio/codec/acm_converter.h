#pragma once

// AcmConverter: the engine's audio codec object. Turns 16-bit mono PCM into a compressed format
// or back, in whole codec frames, through source and destination buffers of 88,200 bytes each.
// An encoder keeps the bytes of an unfinished PCM frame for its next call; a decoder drops a
// truncated frame at the end of its input, so that one damaged packet cannot shift the frames
// of the next. In its base form it drives GSM 6.10 in the WAV49 framing (tag 49) on libgsm;
// the G.723.1 classes replace Open, Close and ConvertStep.
//
// Not thread-safe: one thread owns an object (the sender's encoder thread or a player's
// thread). Separate objects may be used on separate threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/media/audio/codec/gsm_wav49_codec.h"
#include "engine/media/audio/codec/pcm_format.h"

namespace morvelta {

class AcmConverter {
 public:
  static constexpr size_t kBufferBytes = 88200;

  // `max_frame_input_bytes` and `frame_output_bytes` bound one frame's bytes on either side;
  // they cap each step so that it fits both buffers (137 GSM blocks, 183 G.723.1 frames).
  AcmConverter(uint32_t tag, bool encode, uint32_t frame_bytes, uint32_t max_frame_input_bytes,
               uint32_t frame_output_bytes);
  virtual ~AcmConverter();

  AcmConverter(const AcmConverter&) = delete;
  AcmConverter& operator=(const AcmConverter&) = delete;

  // Closes first, then opens the codec for `pcm`. 0, or -1 when no codec serves the tag and
  // format (only tag 49 with mono PCM here).
  virtual int Open(const PcmFormat& pcm);
  virtual void Close();

  // Converts `n` input bytes into at most `output_capacity` bytes at `output`; returns the
  // output bytes written. -1 when the object is not open; else 0 when n is 0; -1 when input or
  // output is null or a codec step fails (that step's bytes are lost). Input whose output would
  // not fit the capacity is dropped (an encoder's carried bytes with it), never written past it.
  int Convert(const uint8_t* input, size_t n, uint8_t* output, size_t output_capacity);
  int Convert(std::span<const uint8_t> input, std::span<uint8_t> output) {
    return Convert(input.data(), input.size(), output.data(), output.size());
  }

  uint32_t tag() const { return tag_; }
  bool encode() const { return encode_; }
  // The input unit of one step: 640 (GSM encoder), 65 (GSM decoder), 480 (G.723.1 encoder),
  // 4 (G.723.1 decoder, its smallest full frame).
  uint32_t frame_bytes() const { return frame_bytes_; }
  bool is_open() const { return prepared_; }
  // Input bytes waiting in the source buffer for the next call.
  size_t pending_bytes() const { return fill_; }

 protected:
  // What a step reads and writes: the source bytes offered, the source bytes it consumed (whole
  // frames only) and the destination bytes it wrote.
  struct StepHeader {
    size_t source_length = 0;
    size_t source_used = 0;
    size_t destination_used = 0;
  };

  // Converts whole frames from the start of the source buffer, at most `max_frames` of them,
  // into the destination buffer, filling `header()`. 0 on success.
  virtual int ConvertStep(size_t max_frames);

  // Allocates both buffers and resets the fill position and header; for derived Opens.
  void PrepareBuffers();
  void ReleaseBuffers();
  void set_prepared(bool prepared) { prepared_ = prepared; }

  const uint8_t* source() const { return source_.get(); }
  uint8_t* destination() { return destination_.get(); }
  StepHeader& header() { return header_; }

 private:
  const bool encode_;
  const uint32_t tag_;
  bool prepared_ = false;
  StepHeader header_;
  const uint32_t frame_bytes_;
  const uint32_t max_frame_input_bytes_;
  const uint32_t frame_output_bytes_;
  const size_t max_step_frames_;
  std::unique_ptr<uint8_t[]> source_;
  std::unique_ptr<uint8_t[]> destination_;
  size_t fill_ = 0;
  std::optional<GsmWav49Codec> gsm_;
};

}  // namespace morvelta
