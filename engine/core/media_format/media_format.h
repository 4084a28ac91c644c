#pragma once

// MediaFormat: what one media stream carries: the video picture size and codec and the
// audio sample rate, codec and block size. Built for the own sender, negotiated with the
// peer through the session (the 28-byte "MediaFmt" record of the capabilities) and used by
// the sender and the receivers. A plain value; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvelta {

// Audio format tags in use.
inline constexpr uint32_t kAudioTagALaw = 6;
inline constexpr uint32_t kAudioTagMuLaw = 7;
inline constexpr uint32_t kAudioTagGsm610 = 49;
inline constexpr uint32_t kAudioTagG7231 = 66;

// SetAudio's duration for "no duration: take the codec's usual block".
inline constexpr int32_t kNoAudioDuration = -1;

constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The FOURCC of the video codec, the bytes 'x' 'c' '0' '2' on the wire.
inline constexpr uint32_t kFourCcXc02 = MakeFourCc('x', 'c', '0', '2');

struct MediaFormat {
  static constexpr std::size_t kRecordBytes = 28;
  // A record of this size or less has no audio block size of its own.
  static constexpr uint32_t kShortRecordBytes = 24;

  uint32_t record_bytes = kRecordBytes;
  uint32_t video_height = 240;
  uint32_t video_width = 320;
  uint32_t video_fourcc = kFourCcXc02;
  uint32_t audio_rate_hz = 8000;
  uint32_t audio_tag = kAudioTagGsm610;
  uint32_t audio_block_bytes = 1920;

  // Sets the audio rate and tag and derives the block size: from the codec's usual block
  // at 8000, 11025 or 22050 Hz when `duration_ms` is kNoAudioDuration, else whole codec
  // frames covering the duration (any other negative duration counts as a huge unsigned
  // one). 0 for a tag or rate no codec here takes.
  void SetAudio(uint32_t rate_hz, uint32_t tag, int32_t duration_ms);

  // Takes the video fields and the audio rate and tag of `other`; the block size too when
  // `other` is a full record, else the usual one. Keeps its own record size.
  void CopyFrom(const MediaFormat& other);

  // Zeroes the video and audio fields: a format neither medium can use. Keeps the record size.
  void ClearStreamFields();

  // The 28 bytes, little-endian, in field order.
  std::array<uint8_t, kRecordBytes> Serialize() const;
  // Reads the first 28 bytes; false (and `out` untouched) for fewer. The values are taken
  // as they are: callers bound sizes before allocating from them.
  static bool Parse(std::span<const uint8_t> bytes, MediaFormat* out);

  friend bool operator==(const MediaFormat&, const MediaFormat&) = default;
};

// The audio block size of SetAudio.
uint32_t AudioBlockBytes(uint32_t rate_hz, uint32_t tag, int32_t duration_ms);

// The longest audio block a sender configures.
inline constexpr int32_t kMaxAudioBlockMs = 360;

// PCM bytes of one codec frame: 640 for GSM 6.10, 480 for G.723.1, 0 for other tags.
uint32_t AudioCodecFrameBytes(uint32_t tag);

// Whether audio can be recorded, sent and played in this format: GSM 6.10 or G.723.1 at 8000,
// 11025 or 22050 Hz, in blocks of whole codec frames (at least one) no longer than
// AudioBlockBytes(rate, tag, kMaxAudioBlockMs). Formats come from peers: everything that
// allocates from one checks it first, and the bound keeps an encoded block inside one packet.
bool IsBoundedAudio(uint32_t rate_hz, uint32_t tag, uint32_t block_bytes);
inline bool IsBoundedAudio(const MediaFormat& format) {
  return IsBoundedAudio(format.audio_rate_hz, format.audio_tag, format.audio_block_bytes);
}

}  // namespace morvelta
