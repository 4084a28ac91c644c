/*
 * Passes a byte stream through a codec in whole frames. Convert loads the source buffer behind any
 * carried bytes, calls the virtual ConvertStep, reads from header_ what was used and written,
 * copies the output and repeats until input or room runs out. fill_ holds an encoder's unfinished
 * frame between calls, and Open and Close discard it. Derived codecs replace the step and keep
 * this loop.
 */
#include "engine/media/audio/codec/acm_converter.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/core/media_format/media_format.h"

namespace morvelta {

// The step limit uses the larger side of a frame, so neither buffer overflows: with 640 bytes in
// and 65 out, 88200 / 640 gives 137 frames.
AcmConverter::AcmConverter(uint32_t tag, bool encode, uint32_t frame_bytes,
                           uint32_t max_frame_input_bytes, uint32_t frame_output_bytes)
    : encode_(encode),
      tag_(tag),
      frame_bytes_(frame_bytes),
      max_frame_input_bytes_(max_frame_input_bytes),
      frame_output_bytes_(frame_output_bytes),
      max_step_frames_(kBufferBytes / std::max(max_frame_input_bytes, frame_output_bytes)) {
  assert(frame_bytes > 0 && frame_bytes <= max_frame_input_bytes && frame_output_bytes > 0);
  assert(max_step_frames_ > 0);
}

AcmConverter::~AcmConverter() = default;

int AcmConverter::Open(const PcmFormat& pcm) {
  Close();
  // The one codec behind this base: GSM 6.10, mono; libgsm does not care about the rate.
  if (tag_ != kAudioTagGsm610 || pcm.channels != 1 || pcm.rate_hz == 0) return -1;
  gsm_ = GsmWav49Codec::Create();
  if (!gsm_) return -1;
  PrepareBuffers();
  prepared_ = true;
  return 0;
}

void AcmConverter::Close() {
  gsm_.reset();
  ReleaseBuffers();
  prepared_ = false;
}

void AcmConverter::PrepareBuffers() {
  source_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  destination_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  header_ = {};
  fill_ = 0;
}

void AcmConverter::ReleaseBuffers() {
  source_.reset();
  destination_.reset();
  header_ = {};
  fill_ = 0;
}

int AcmConverter::ConvertStep(size_t max_frames) {
  if (!gsm_) return -1;
  const size_t in_bytes = encode_ ? GsmWav49Codec::kBlockPcmBytes : GsmWav49Codec::kBlockBytes;
  const size_t out_bytes = encode_ ? GsmWav49Codec::kBlockBytes : GsmWav49Codec::kBlockPcmBytes;
  StepHeader& h = header_;
  // Stops at a partial block: 1300 PCM bytes encode as two blocks of 640 and leave 20 unused.
  for (size_t frames = 0; frames < max_frames && h.source_length - h.source_used >= in_bytes;
       ++frames) {
    const uint8_t* in = source_.get() + h.source_used;
    uint8_t* out = destination_.get() + h.destination_used;
    if (encode_) {
      gsm_->EncodeBlock(in, out);
    } else if (!gsm_->DecodeBlock(in, out)) {
      return -1;
    }
    h.source_used += in_bytes;
    h.destination_used += out_bytes;
  }
  return 0;
}

int AcmConverter::Convert(const uint8_t* input, size_t n, uint8_t* output, size_t output_capacity) {
  if (!prepared_) return -1;
  if (n == 0) return 0;
  if (input == nullptr || output == nullptr) return -1;
  const size_t capacity = std::min<size_t>(output_capacity, INT_MAX);
  size_t used = fill_;  // carried bytes at the start of the source buffer
  size_t consumed = 0;  // input bytes taken into the source buffer and converted
  size_t total = 0;
  for (;;) {
    const size_t remaining = n - consumed;
    // With 640-byte frames, a first call of 1000 bytes converts 640 and carries 360. A second call
    // of 1000 then has 1360, converts 1280 and carries 80.
    if (encode_ && used + remaining < max_frame_input_bytes_) {
      // An unfinished PCM frame waits for the encoder's next call.
      std::memcpy(source_.get() + used, input + consumed, remaining);
      fill_ = used + remaining;
      return static_cast<int>(total);
    }
    // Output room limits the step before any conversion: with 100 bytes of room and 65-byte
    // frames, one frame is written and the next pass gets 0.
    const size_t frames = std::min(max_step_frames_, (capacity - total) / frame_output_bytes_);
    if (frames == 0) break;  // the caller's room is full: the rest is dropped
    const size_t limit = std::min(kBufferBytes, frames * max_frame_input_bytes_);
    // Holds because carried bytes are less than one frame and at least one frame is allowed.
    assert(limit > used);
    const size_t take = std::min(remaining, limit - used);
    const size_t offered = used + take;
    // The usual end for a decoder whose input came out in whole frames.
    if (offered == 0) break;
    std::memcpy(source_.get() + used, input + consumed, take);
    header_ = {offered, 0, 0};
    const int result = ConvertStep(frames);
    const StepHeader h = header_;
    // The step may be a derived class's, so its counts are checked before they size the copy into
    // the caller's buffer.
    if (result != 0 || h.source_used > offered || h.destination_used > capacity - total ||
        h.destination_used > kBufferBytes) {
      fill_ = 0;
      return -1;
    }
    std::memcpy(output + total, destination_.get(), h.destination_used);
    total += h.destination_used;
    // A decoder that finds no whole frame has reached a truncated tail: dropped.
    if (h.source_used == 0) break;
    // Carried bytes come first in the source buffer, so only what was used beyond them counts as
    // new input. New bytes left unused are loaded again on the next pass.
    if (h.source_used >= used) {
      consumed += h.source_used - used;
      used = 0;
    } else {
      std::memmove(source_.get(), source_.get() + h.source_used, used - h.source_used);
      used -= h.source_used;
    }
  }
  // Each break above drops what is left, so the next call starts on a frame boundary.
  fill_ = 0;
  return static_cast<int>(total);
}

}  // namespace morvelta
