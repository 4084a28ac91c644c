/*
 * Turns media capabilities into and out of a keyed container, and settles the format of one stream
 * from a sender's and a receiver's record. Received bytes enter through Parse, which passes the
 * format record through SoundRecord and the codec lists through ReadCodecList. The format stays as
 * raw bytes until MediaFormatOf decodes it and bounds its picture size and audio block. Negotiate
 * takes both preferred formats from MediaFormatOf, then settles audio and video separately, so one
 * may come out empty while the other is usable.
 */
#include "engine/session/client_caps.h"

#include <algorithm>
#include <array>

#include "engine/core/message/message_container.h"
#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

// Parse and Serialize share these keys, so a change to one alters both what is sent and what is
// found in a peer's record.
constexpr char kKeyStreamDirection[] = "StrmDirC";
constexpr char kKeyVideoReceive[] = "VideoRcv";
constexpr char kKeyVideoSend[] = "VideoSnd";
constexpr char kKeyAudioReceive[] = "AudioRcv";
constexpr char kKeyAudioSend[] = "AudioSnd";
constexpr char kKeyMediaFormat[] = "MediaFmt";
constexpr char kKeyBandwidth[] = "BandWRcv";
constexpr char kKeyAudioCodecs[] = "AudioCdc";
constexpr char kKeyVideoCodecs[] = "VideoCdc";

constexpr uint16_t kOwnAudioCodecs[] = {static_cast<uint16_t>(kAudioTagGsm610),
                                        static_cast<uint16_t>(kAudioTagG7231)};
constexpr uint32_t kOwnVideoCodecs[] = {kFourCcXc02};

constexpr uint32_t kMinPictureSide = 64;
constexpr uint32_t kMaxPictureSide = 1024;  // the codec library decodes no larger picture
constexpr uint32_t kPictureBlock = 16;

// The bytes of a "MediaFmt" record worth keeping: its declared size (first u32) must be at
// least a short record and no more than the bytes that came; only a full record is read.
std::span<const uint8_t> SoundRecord(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  uint32_t declared = 0;
  // The size test comes first, so the declared size is read only when a short record's worth of
  // bytes is there.
  if (bytes.size() < MediaFormat::kShortRecordBytes || !reader.ReadU32Le(declared)) return {};
  if (declared < MediaFormat::kShortRecordBytes || declared > bytes.size()) return {};
  // With 40 bytes present, a declared 26 keeps 26 bytes and a declared 40 keeps 28. A declared 40
  // with only 30 bytes present was refused above.
  return bytes.first(std::min<std::size_t>(declared, MediaFormat::kRecordBytes));
}

template <class T>
bool Lists(const std::vector<T>& list, uint32_t value) {
  // 16-bit entries are widened for the comparison, so a value above 0xFFFF matches no audio tag
  // instead of being cut down to one.
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The first kMaxCodecEntries whole entries of a binary list.
template <class T>
std::vector<T> ReadCodecList(const uint8_t* data, uint32_t length) {
  std::vector<T> list;
  if (data == nullptr) return list;
  // The division drops a trailing partial entry: 7 bytes of 16-bit tags give 3 entries. The reader
  // below spans exactly `count` entries, so its reads cannot run short and their results need no
  // check.
  const std::size_t count = std::min<std::size_t>(length / sizeof(T), ClientCaps::kMaxCodecEntries);
  ByteReader reader(std::span<const uint8_t>(data, count * sizeof(T)));
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (sizeof(T) == 2) {
      uint16_t entry = 0;
      reader.ReadU16Le(entry);
      list.push_back(entry);
    } else {
      uint32_t entry = 0;
      reader.ReadU32Le(entry);
      list.push_back(entry);
    }
  }
  return list;
}

void ClearVideo(MediaFormat& format) {
  format.video_height = 0;
  format.video_width = 0;
  format.video_fourcc = 0;
}

// `fourcc` may be 0 when no common codec was found. The size is then still set, and it is the zero
// codec that makes IsUsableVideo refuse the format.
void SetVideo(MediaFormat& format, const MediaFormat& size_from, uint32_t fourcc) {
  format.video_height = size_from.video_height;
  format.video_width = size_from.video_width;
  format.video_fourcc = fourcc;
}

}  // namespace

bool IsUsablePictureSize(uint32_t height, uint32_t width) {
  for (const uint32_t side : {height, width}) {
    // Both limits are allowed values: 64 and 1024 pass, while 1000 fails because it is no multiple
    // of 16. A side of 0 passes the block test and is stopped by the lower limit.
    if (side < kMinPictureSide || side > kMaxPictureSide || side % kPictureBlock != 0) {
      return false;
    }
  }
  return true;
}

bool IsAudioRateInUse(uint32_t rate_hz) {
  return rate_hz == 8000 || rate_hz == 11025 || rate_hz == 22050;
}

bool IsUsableAudio(const MediaFormat& format) {
  return format.audio_tag != 0 && IsAudioRateInUse(format.audio_rate_hz) &&
         format.audio_block_bytes != 0;
}

bool IsUsableVideo(const MediaFormat& format) {
  return format.video_fourcc != 0 && IsUsablePictureSize(format.video_height, format.video_width);
}

void ClientCaps::Reset() { *this = ClientCaps(); }

void ClientCaps::ResetOwn(int32_t input_bandwidth_kbps) {
  // This also drops a media format set earlier, so SetMediaFormat has to come after this call. The
  // audio send flags stay at the default, exact format, until set_audio_send changes them.
  Reset();
  video_receive_ = kOwnVideoReceive;
  audio_receive_ = kOwnAudioReceive;
  video_send_ = kOwnVideoSend;
  bandwidth_kbps_ = input_bandwidth_kbps;
  SetAudioCodecs(kOwnAudioCodecs);
  SetVideoCodecs(kOwnVideoCodecs);
}

// The reset comes before decoding, so a failed parse leaves defaults and not the values of an
// earlier record. The lookups' results are not checked: a record without some key still parses.
bool ClientCaps::Parse(std::span<const uint8_t> blob) {
  Reset();
  MessageContainer container;
  if (!container.Deserialize(blob)) return false;
  container.GetInt(kKeyStreamDirection, stream_direction_);
  container.GetInt(kKeyVideoReceive, video_receive_);
  container.GetInt(kKeyVideoSend, video_send_);
  container.GetInt(kKeyAudioReceive, audio_receive_);
  container.GetInt(kKeyAudioSend, audio_send_);
  container.GetInt(kKeyBandwidth, bandwidth_kbps_);
  uint32_t length = 0;
  if (const uint8_t* data = container.GetBinary(kKeyMediaFormat, length); data != nullptr) {
    SetMediaFormatBytes(std::span<const uint8_t>(data, length));
  }
  length = 0;
  const uint8_t* audio = container.GetBinary(kKeyAudioCodecs, length);
  // The entries are copied out, so nothing kept here depends on the local container after the
  // return.
  audio_codecs_ = ReadCodecList<uint16_t>(audio, length);
  length = 0;
  const uint8_t* video = container.GetBinary(kKeyVideoCodecs, length);
  video_codecs_ = ReadCodecList<uint32_t>(video, length);
  return true;
}

bool ClientCaps::Serialize(std::vector<uint8_t>& out) const {
  MessageContainer container;
  // The && chain and the `ok` tests below stop at the first key that cannot be added, and `out` is
  // written only when all were.
  bool ok = container.AddInt(kKeyStreamDirection, stream_direction_) &&
            container.AddInt(kKeyVideoReceive, video_receive_) &&
            container.AddInt(kKeyVideoSend, video_send_) &&
            container.AddInt(kKeyAudioReceive, audio_receive_) &&
            container.AddInt(kKeyAudioSend, audio_send_);
  if (ok && !media_format_.empty()) {
    ok = container.AddBinary(kKeyMediaFormat, media_format_.data(), media_format_.size());
  }
  ok = ok && container.AddInt(kKeyBandwidth, bandwidth_kbps_);
  if (ok && !audio_codecs_.empty()) {
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    // Entries go out little-endian, the order in which ReadCodecList takes them back.
    for (const uint16_t tag : audio_codecs_) writer.WriteU16Le(tag);
    ok = container.AddBinary(kKeyAudioCodecs, bytes.data(), bytes.size());
  }
  if (ok && !video_codecs_.empty()) {
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    for (const uint32_t fourcc : video_codecs_) writer.WriteU32Le(fourcc);
    ok = container.AddBinary(kKeyVideoCodecs, bytes.data(), bytes.size());
  }
  return ok && container.Serialize(out);
}

bool ClientCaps::HasAudioCodec(uint32_t tag) const { return Lists(audio_codecs_, tag); }

bool ClientCaps::HasVideoCodec(uint32_t fourcc) const { return Lists(video_codecs_, fourcc); }

MediaFormat ClientCaps::MediaFormatOf() const {
  MediaFormat format;
  if (media_format_.empty()) return format;
  // A short record is read as a full one with no block of its own.
  std::array<uint8_t, MediaFormat::kRecordBytes> full{};
  // This fits because SetMediaFormatBytes, which fills media_format_, keeps at most kRecordBytes.
  // The bytes a short record lacks stay zero.
  std::copy(media_format_.begin(), media_format_.end(), full.begin());
  MediaFormat record;
  MediaFormat::Parse(full, &record);

  if (IsUsablePictureSize(record.video_height, record.video_width)) {
    SetVideo(format, record, record.video_fourcc);
  } else {
    ClearVideo(format);
  }
  format.SetAudio(record.audio_rate_hz, record.audio_tag, kNoAudioDuration);
  // SetAudio has just left a derived block. The record's own block replaces it only when the
  // record is longer than the short form and the block passes IsBoundedAudio for that rate and
  // tag.
  if (record.record_bytes > MediaFormat::kShortRecordBytes &&
      IsBoundedAudio(record.audio_rate_hz, record.audio_tag, record.audio_block_bytes)) {
    format.audio_block_bytes = record.audio_block_bytes;
  }
  return format;
}

// `r` receives and `s` sends, so r's receive flags are weighed against s's send flags. Swapping
// the arguments gives the format of the opposite stream.
MediaFormat ClientCaps::Negotiate(const ClientCaps& r, const ClientCaps& s) {
  const MediaFormat r0 = r.MediaFormatOf();
  const MediaFormat s0 = s.MediaFormatOf();
  MediaFormat out;
  // A new MediaFormat starts with default values, so the audio part is zeroed to mean "no audio"
  // if the block below is skipped.
  out.audio_rate_hz = 0;
  out.audio_tag = 0;
  out.audio_block_bytes = 0;

  if (s0.audio_tag != 0 && IsAudioRateInUse(s0.audio_rate_hz) && s0.audio_block_bytes != 0 &&
      s.audio_send_ != 0) {
    uint32_t rate = 0;
    uint32_t tag = 0;
    // A flexible receiver takes the sender's rate. The sender's codec wins if the receiver lists
    // it; otherwise the receiver's preferred codec is tried, which the sender must list or, when
    // exact, already prefer.
    if (r.audio_receive_ & kAnyListed) {
      rate = s0.audio_rate_hz;
      if (r.HasAudioCodec(s0.audio_tag)) {
        tag = s0.audio_tag;
      } else if (s.audio_send_ & kAnyListed) {
        tag = s.HasAudioCodec(r0.audio_tag) ? r0.audio_tag : 0;
      } else if (s.audio_send_ & kExactFormat) {
        tag = r0.audio_tag == s0.audio_tag ? r0.audio_tag : 0;
      }
    } else if (r.audio_receive_ & kExactFormat) {
      // An exact receiver fixes rate and codec. A sender with kAnyListed adapts if it lists that
      // codec; an exact sender must match both, so 8000 Hz against 11025 Hz leaves rate and tag at
      // 0.
      if (s.audio_send_ & kAnyListed) {
        rate = r0.audio_rate_hz;
        tag = s.HasAudioCodec(r0.audio_tag) ? r0.audio_tag : 0;
      } else if ((s.audio_send_ & kExactFormat) && r0.audio_rate_hz == s0.audio_rate_hz &&
                 r0.audio_tag == s0.audio_tag) {
        rate = r0.audio_rate_hz;
        tag = r0.audio_tag;
      }
    }
    out.SetAudio(rate, tag, kNoAudioDuration);
    // The receiver's kAnyBlock is tested first and takes the sender's block, even when no codec
    // was agreed, so a result is judged with IsUsableAudio and not by its block alone. Without
    // kAnyBlock on either side, the derived block must equal the receiver's, or it becomes 0.
    if (r.audio_receive_ & kAnyBlock) {
      out.audio_block_bytes = s0.audio_block_bytes;
    } else if (s.audio_send_ & kAnyBlock) {
      // the derived block, as SetAudio left it
    } else if (out.audio_block_bytes != r0.audio_block_bytes) {
      out.audio_block_bytes = 0;
    }
  }

  // Every path that finds no common picture clears the video part; the starting 320x240
  // "xc02" never survives a failed match.
  ClearVideo(out);
  if (s0.video_fourcc != 0 && IsUsablePictureSize(s0.video_height, s0.video_width) &&
      s.video_send_ != 0) {
    // The codec is chosen as for audio, but the size is the sender's in each case: a 320x240
    // sender yields 320x240 even if the receiver prefers 640x480.
    if (r.video_receive_ & kAnyListed) {
      uint32_t fourcc = 0;
      if (r.HasVideoCodec(s0.video_fourcc)) {
        fourcc = s0.video_fourcc;
      } else if (s.video_send_ & kAnyListed) {
        fourcc = s.HasVideoCodec(r0.video_fourcc) ? r0.video_fourcc : 0;
      } else if (s.video_send_ & kExactFormat) {
        fourcc = r0.video_fourcc == s0.video_fourcc ? r0.video_fourcc : 0;
      }
      SetVideo(out, s0, fourcc);
    } else if (r.video_receive_ & kExactFormat) {
      // Here the receiver's size holds. Two exact sides must agree on height, width and codec;
      // otherwise the video part stays cleared.
      if (s.video_send_ & kAnyListed) {
        SetVideo(out, r0, s.HasVideoCodec(r0.video_fourcc) ? r0.video_fourcc : 0);
      } else if ((s.video_send_ & kExactFormat) && r0.video_height == s0.video_height &&
                 r0.video_width == s0.video_width && r0.video_fourcc == s0.video_fourcc) {
        SetVideo(out, r0, r0.video_fourcc);
      }
    }
  }
  return out;
}

void ClientCaps::SetMediaFormat(const MediaFormat& format) {
  const auto bytes = format.Serialize();
  SetMediaFormatBytes(bytes);
}

void ClientCaps::SetMediaFormatBytes(std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> kept = SoundRecord(bytes);
  media_format_.assign(kept.begin(), kept.end());
  // A longer record is kept as a full one, so that it reads the same when sent on.
  if (kept.size() == MediaFormat::kRecordBytes) {
    ByteWriter writer{std::span<uint8_t>(media_format_)};
    writer.WriteU32Le(MediaFormat::kRecordBytes);
  }
}

void ClientCaps::SetAudioCodecs(std::span<const uint16_t> tags) {
  // The clamp keeps the end iterator inside the span when fewer than kMaxCodecEntries tags are
  // given; later tags are dropped, so the preferred ones belong first.
  audio_codecs_.assign(tags.begin(), tags.begin() + std::min(tags.size(), kMaxCodecEntries));
}

void ClientCaps::SetVideoCodecs(std::span<const uint32_t> fourccs) {
  video_codecs_.assign(fourccs.begin(),
                       fourccs.begin() + std::min(fourccs.size(), kMaxCodecEntries));
}

}  // namespace morvelta
