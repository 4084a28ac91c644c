/*
 * Derives audio block sizes from rate, codec tag and duration, checks such sizes, and converts a
 * format to and from its fixed record. SetAudio stores what AudioBlockBytes returns, which is
 * either a table value or a size computed from the duration. CopyFrom derives the usual size first
 * and then replaces it if the other record carries its own. Parse takes any values, so
 * IsBoundedAudio has to run before a parsed audio size is relied on.
 */
#include "engine/core/media_format/media_format.h"

#include <limits>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

// The usual block of each codec at the three rates in use.
struct UsualBlock {
  uint32_t tag;
  uint32_t bytes_8000;
  uint32_t bytes_11025;
  uint32_t bytes_22050;
};
constexpr UsualBlock kUsualBlocks[] = {
    {kAudioTagGsm610, 1920, 2560, 5120},
    {kAudioTagG7231, 1920, 2400, 5280},
    {kAudioTagALaw, 960, 1200, 2400},
    {kAudioTagMuLaw, 960, 1200, 2400},
};

uint32_t UsualBlockBytes(uint32_t rate_hz, uint32_t tag) {
  for (const UsualBlock& block : kUsualBlocks) {
    if (block.tag != tag) continue;
    switch (rate_hz) {
      case 8000:
        return block.bytes_8000;
      case 11025:
        return block.bytes_11025;
      case 22050:
        return block.bytes_22050;
      default:
        return 0;
    }
  }
  return 0;
}

// frame_bytes x round(rate x duration / divisor), rounded half up, at least min_bytes.
// Every divisor is even, so divisor / 2 is exact.
uint32_t FramesFor(uint32_t rate_hz, uint32_t duration_ms, uint64_t divisor, uint64_t frame_bytes,
                   uint64_t min_bytes) {
  // Widened before multiplying, since a duration near 2^32 would overflow 32 bits.
  const uint64_t product = static_cast<uint64_t>(rate_hz) * duration_ms;
  // For GSM 6.10 at 8000 Hz and 100 ms this is (800000 + 160000) / 320000 = 3 frames, or 1920
  // bytes. At 10 ms it gives 0 frames, and the minimum of 640 bytes applies.
  const uint64_t frames = (product + divisor / 2) / divisor;
  uint64_t bytes = frames * frame_bytes;  // < 2^64: frames <= 2^64 / 50000
  if (bytes < min_bytes) bytes = min_bytes;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(bytes > kMax ? kMax : bytes);
}

}  // namespace

uint32_t AudioBlockBytes(uint32_t rate_hz, uint32_t tag, int32_t duration_ms) {
  if (duration_ms == kNoAudioDuration) return UsualBlockBytes(rate_hz, tag);
  // A duration of -2 becomes 4294967294 ms here; for GSM 6.10 at 8000 Hz the result is then capped
  // at 4294967295 bytes.
  const uint32_t duration = static_cast<uint32_t>(duration_ms);
  // In each case the divisor is 500 times the frame size, so the two must change together: 8000 Hz
  // for 1000 ms gives 25 GSM 6.10 frames, 16000 bytes.
  switch (tag) {
    case kAudioTagGsm610:
      return FramesFor(rate_hz, duration, 320000, 640, 640);
    case kAudioTagG7231:
      return FramesFor(rate_hz, duration, 240000, 480, 480);
    case kAudioTagALaw:
    case kAudioTagMuLaw:
      return FramesFor(rate_hz, duration, 50000, 100, 480);
    default:
      return 0;
  }
}

uint32_t AudioCodecFrameBytes(uint32_t tag) {
  switch (tag) {
    case kAudioTagGsm610:
      return 640;
    case kAudioTagG7231:
      return 480;
    default:
      return 0;
  }
}

bool IsBoundedAudio(uint32_t rate_hz, uint32_t tag, uint32_t block_bytes) {
  const uint32_t frame = AudioCodecFrameBytes(tag);
  // Turns away A-law and mu-law as well as unknown tags, and keeps the remainder below from
  // dividing by zero.
  if (frame == 0) return false;
  if (rate_hz != 8000 && rate_hz != 11025 && rate_hz != 22050) return false;
  // For GSM 6.10 at 8000 Hz the upper limit is 9 frames, so multiples of 640 from 640 to 5760
  // pass.
  return block_bytes >= frame && block_bytes % frame == 0 &&
         block_bytes <= AudioBlockBytes(rate_hz, tag, kMaxAudioBlockMs);
}

void MediaFormat::SetAudio(uint32_t rate_hz, uint32_t tag, int32_t duration_ms) {
  audio_rate_hz = rate_hz;
  audio_tag = tag;
  audio_block_bytes = AudioBlockBytes(rate_hz, tag, duration_ms);
}

void MediaFormat::CopyFrom(const MediaFormat& other) {
  video_height = other.video_height;
  video_width = other.video_width;
  video_fourcc = other.video_fourcc;
  SetAudio(other.audio_rate_hz, other.audio_tag, kNoAudioDuration);
  // Has to follow SetAudio, which overwrites the block size with the usual one.
  if (other.record_bytes > kShortRecordBytes) audio_block_bytes = other.audio_block_bytes;
}

void MediaFormat::ClearStreamFields() {
  video_height = 0;
  video_width = 0;
  video_fourcc = 0;
  audio_rate_hz = 0;
  audio_tag = 0;
  audio_block_bytes = 0;
}

std::array<uint8_t, MediaFormat::kRecordBytes> MediaFormat::Serialize() const {
  std::array<uint8_t, kRecordBytes> bytes{};
  const uint32_t fields[] = {record_bytes,  video_height, video_width,      video_fourcc,
                             audio_rate_hz, audio_tag,    audio_block_bytes};
  static_assert(sizeof fields == kRecordBytes);
  ByteWriter writer{std::span<uint8_t>(bytes)};
  for (const uint32_t field : fields) writer.WriteU32Le(field);
  return bytes;
}

bool MediaFormat::Parse(std::span<const uint8_t> bytes, MediaFormat* out) {
  if (out == nullptr) return false;
  ByteReader reader(bytes);
  MediaFormat format;
  // The order must match the one in Serialize; a swap on one side alone would still compile and
  // exchange two values.
  for (uint32_t* field :
       {&format.record_bytes, &format.video_height, &format.video_width, &format.video_fourcc,
        &format.audio_rate_hz, &format.audio_tag, &format.audio_block_bytes}) {
    if (!reader.ReadU32Le(*field)) return false;
  }
  *out = format;
  return true;
}

}  // namespace morvelta
