#pragma once

// ClientCaps: what an endpoint can send and receive: the media format it prefers, the audio and
// video codecs it knows and how flexible it is in each direction. The own record travels with
// every request that starts media (the binary "ClientCaps"); a peer's record is kept and the
// two are negotiated into the format of each stream.
//
// A peer's record is hostile input. Parse keeps only what can be used safely: the "MediaFmt"
// record when its declared size is sound (24..28 bytes are read; a longer record is kept as a
// full one of 28),
// whole codec list entries (at most kMaxCodecEntries of each), and MediaFormatOf bounds the
// picture size and the audio block before anyone allocates from them.
//
// Threads: a plain value, owned by the session thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/media_format/media_format.h"

namespace morvelta {

class ClientCaps {
 public:
  // Direction flags (added).
  static constexpr int32_t kExactFormat = 1;  // exactly the format of "MediaFmt"
  static constexpr int32_t kAnyListed = 2;    // any codec of the own list, at the other's size
  static constexpr int32_t kAnyBlock = 4;     // audio: the other's (or the derived) block size

  static constexpr int32_t kDefaultFlags = 1;
  static constexpr int32_t kUnknownBandwidth = -1;
  static constexpr std::size_t kMaxCodecEntries = 64;

  // The own record's values.
  static constexpr int32_t kOwnVideoReceive = 3;
  static constexpr int32_t kOwnAudioReceive = 7;
  static constexpr int32_t kOwnVideoSend = 1;
  // "AudioSnd" before a request that opens a one-to-one call, and before a join.
  static constexpr int32_t kAudioSendOneToOne = 7;
  static constexpr int32_t kAudioSendJoin = 1;

  ClientCaps() = default;

  // The defaults: both directions on with flag 1, no format, no codec lists, bandwidth unknown.
  void Reset();
  // The engine's own record: receives any listed codec at the sender's size and block, sends
  // exactly its format, knows GSM 6.10 and G.723.1 and the "xc02" video codec. No "MediaFmt"
  // until the sender's format is set, so peers negotiate against the default format.
  void ResetOwn(int32_t input_bandwidth_kbps);

  // Reset, then every key present with its type. False (and the defaults) when the blob is no
  // readable container.
  bool Parse(std::span<const uint8_t> blob);
  // The container's wire form, the keys in their fixed order; empty binaries left out. False
  // only when memory runs out.
  bool Serialize(std::vector<uint8_t>& out) const;
  void CopyFrom(const ClientCaps& other) { *this = other; }

  bool HasAudioCodec(uint32_t tag) const;
  bool HasVideoCodec(uint32_t fourcc) const;

  // The preferred format: the "MediaFmt" record with its picture size and audio block bounded,
  // or the default format without one.
  MediaFormat MediaFormatOf() const;

  // The format of the stream from the sender `s` to the receiver `r`.
  static MediaFormat Negotiate(const ClientCaps& r, const ClientCaps& s);

  int32_t stream_direction() const { return stream_direction_; }
  int32_t video_receive() const { return video_receive_; }
  int32_t video_send() const { return video_send_; }
  int32_t audio_receive() const { return audio_receive_; }
  int32_t audio_send() const { return audio_send_; }
  int32_t bandwidth_kbps() const { return bandwidth_kbps_; }
  // The "MediaFmt" bytes kept: empty, or 24..28 bytes whose size field matches.
  const std::vector<uint8_t>& media_format_bytes() const { return media_format_; }
  const std::vector<uint16_t>& audio_codecs() const { return audio_codecs_; }
  const std::vector<uint32_t>& video_codecs() const { return video_codecs_; }

  void set_stream_direction(int32_t value) { stream_direction_ = value; }
  void set_video_receive(int32_t flags) { video_receive_ = flags; }
  void set_video_send(int32_t flags) { video_send_ = flags; }
  void set_audio_receive(int32_t flags) { audio_receive_ = flags; }
  void set_audio_send(int32_t flags) { audio_send_ = flags; }
  void set_bandwidth_kbps(int32_t kbps) { bandwidth_kbps_ = kbps; }
  // The sender's format, as a full record.
  void SetMediaFormat(const MediaFormat& format);
  // A record as it came (kept only when its declared size is sound, as Parse keeps it).
  void SetMediaFormatBytes(std::span<const uint8_t> bytes);
  void ClearMediaFormat() { media_format_.clear(); }
  // At most kMaxCodecEntries are kept.
  void SetAudioCodecs(std::span<const uint16_t> tags);
  void SetVideoCodecs(std::span<const uint32_t> fourccs);

  friend bool operator==(const ClientCaps&, const ClientCaps&) = default;

 private:
  int32_t stream_direction_ = 0;
  int32_t video_receive_ = kDefaultFlags;
  int32_t video_send_ = kDefaultFlags;
  int32_t audio_receive_ = kDefaultFlags;
  int32_t audio_send_ = kDefaultFlags;
  std::vector<uint8_t> media_format_;
  int32_t bandwidth_kbps_ = kUnknownBandwidth;
  std::vector<uint16_t> audio_codecs_;
  std::vector<uint32_t> video_codecs_;
};

// A picture size a receiver can decode: 64..1024 pixels each way, whole 16-pixel blocks.
bool IsUsablePictureSize(uint32_t height, uint32_t width);
// 8000, 11025 or 22050 Hz.
bool IsAudioRateInUse(uint32_t rate_hz);
// The audio part carries a codec, a rate in use and a block.
bool IsUsableAudio(const MediaFormat& format);
// The video part carries a codec and a usable picture size.
bool IsUsableVideo(const MediaFormat& format);

}  // namespace morvelta
