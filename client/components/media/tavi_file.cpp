/*
 * Reads an AVI from a file or from memory through libavformat and hands out its first video and
 * first audio stream separately. Open and OpenMemory build a Demux, and OpenDemux checks the
 * streams, fills in the format headers and keeps the Demux only on success. The readers call Pump
 * until their own queue has enough; packets of the other stream met on the way are queued for
 * later. The held count bounds that read-ahead, and passing the bound ends both streams. Rewind
 * drops what was queued and starts again from the beginning.
 */
#include "client/components/media/tavi_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace brisvane {
namespace {

constexpr int kIoBufferBytes = 32 * 1024;
constexpr uint32_t kMaxAviAudioRateHz = 192000;
constexpr int kMaxAviChannels = 8;
// When a video sample carries no time: the spacing of 30 frames per second.
constexpr int64_t kFallbackFrameMs = 33;
constexpr AVRational kMilliseconds = {1, 1000};

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  // PutLe16 keeps only the low 16 bits, so 0x12345678 is written as 78 56 34 12.
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

struct VideoSample {
  std::vector<uint8_t> bytes;
  int64_t ms = 0;
};

}  // namespace

// The demuxer over the program's own I/O, and what it has read ahead of each stream.
struct TAVIFile::Demux {
  ~Demux() {
    av_packet_free(&packet);
    // The format context reads through io, so it closes first; with custom I/O it leaves io alone.
    // The buffer is freed through io because libavformat may have replaced the one it was given,
    // and avio_context_free does not free it.
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
    if (fd >= 0) ::close(fd);
  }

  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* d = static_cast<Demux*>(opaque);
    if (size <= 0) return AVERROR(EINVAL);
    if (d->fd >= 0) {
      ssize_t got;
      do {
        got = ::read(d->fd, buffer, static_cast<size_t>(size));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return AVERROR(EIO);
      // The end of the file must be reported as AVERROR_EOF, since libavformat does not take 0
      // bytes as the end.
      return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
    const int64_t left = static_cast<int64_t>(d->memory.size()) - d->position;
    if (left <= 0) return AVERROR_EOF;
    const int count = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buffer, d->memory.data() + d->position, static_cast<size_t>(count));
    d->position += count;
    return count;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* d = static_cast<Demux*>(opaque);
    // The force flag may be combined with whence and would spoil the comparisons below.
    whence &= ~AVSEEK_FORCE;
    if (d->fd >= 0) {
      if (whence == AVSEEK_SIZE) {
        // A size query must not move the reading position, so the offset is saved and put back.
        const off_t here = ::lseek(d->fd, 0, SEEK_CUR);
        const off_t end = ::lseek(d->fd, 0, SEEK_END);
        if (here < 0 || ::lseek(d->fd, here, SEEK_SET) < 0) return -1;
        return end;
      }
      const off_t at = ::lseek(d->fd, offset, whence);
      return at < 0 ? -1 : at;
    }
    const auto size = static_cast<int64_t>(d->memory.size());
    int64_t at = 0;
    switch (whence) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        at = offset;
        break;
      case SEEK_CUR:
        at = d->position + offset;
        break;
      case SEEK_END:
        at = size + offset;
        break;
      default:
        return -1;
    }
    // The position just past the last byte is allowed, and the next Read there reports the end.
    // Anything beyond is refused, which keeps position within the memory.
    if (at < 0 || at > size) return -1;
    d->position = at;
    return at;
  }

  // Reads one packet into the queue of its stream; false once nothing more comes.
  bool Pump() {
    if (ended) return false;
    // A read error ends the streams just as the end of the file does; samples already queued can
    // still be taken.
    if (av_read_frame(format, packet) < 0) {
      ended = true;
      return false;
    }
    const int index = packet->stream_index;
    const auto size = static_cast<size_t>(std::max(packet->size, 0));
    if (index == video) {
      if (size > max_video_bytes) {
        Overrun();
      } else {
        VideoSample sample;
        // Only a sample of exactly the expected size is flipped, so the row copies stay within the
        // packet. With 3 rows, row 0 goes to offset 2 * row_bytes.
        if (flip_rows && size == row_bytes * rows) {
          // Stored top down: handed out bottom up, as the header says.
          sample.bytes.resize(size);
          for (size_t row = 0; row < rows; ++row) {
            std::memcpy(sample.bytes.data() + (rows - 1 - row) * row_bytes,
                        packet->data + row * row_bytes, row_bytes);
          }
        } else {
          sample.bytes.assign(packet->data, packet->data + size);
        }
        // The presentation time is preferred, then the decoding time. With a time base of 1/25, a
        // value of 50 becomes 2000 ms.
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        sample.ms = pts != AV_NOPTS_VALUE
                        ? av_rescale_q(pts, format->streams[video]->time_base, kMilliseconds)
                        : last_video_ms + kFallbackFrameMs;
        last_video_ms = sample.ms;
        held += size;
        video_queue.push_back(std::move(sample));
      }
    } else if (index == audio) {
      audio_bytes.insert(audio_bytes.end(), packet->data, packet->data + size);
      held += size;
    }
    // The packet is reused, so its data must be released before the next av_read_frame. Packets of
    // other streams are dropped here, and Pump still answers true, so callers test their queue
    // again.
    av_packet_unref(packet);
    if (held > kMaxAviQueuedBytes) Overrun();
    // False also after an overrun, which stops the caller's loop.
    return !ended;
  }

  // A file interleaved worse than the bound, or a sample too large: both streams end.
  void Overrun() {
    ended = true;
    video_queue.clear();
    audio_bytes.clear();
    audio_taken = 0;
    held = 0;
  }

  // The first audio_taken bytes have been handed out already but not yet erased.
  size_t AudioHeld() const { return audio_bytes.size() - audio_taken; }

  // A descriptor of 0 or more selects the file, which keeps its own offset; otherwise memory and
  // position are used.
  int fd = -1;
  std::span<const uint8_t> memory;
  int64_t position = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  int video = -1;
  int audio = -1;
  size_t max_video_bytes = 0;
  // Uncompressed RGB stored top down (the AVI reader marks bottom-up ones).
  bool flip_rows = false;
  size_t row_bytes = 0;
  size_t rows = 0;
  std::deque<VideoSample> video_queue;
  std::vector<uint8_t> audio_bytes;
  size_t audio_taken = 0;
  size_t held = 0;
  bool ended = false;
  // One step before zero, so that a first sample without a time gets 0 ms and the next one 33.
  int64_t last_video_ms = -kFallbackFrameMs;
};

TAVIFile::TAVIFile() = default;
TAVIFile::~TAVIFile() = default;

bool TAVIFile::Open(const std::string& file_name) {
  // Closing comes first, so a failed open leaves nothing of the previous file.
  Close();
  auto demux = std::make_unique<Demux>();
  demux->fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (demux->fd < 0) return false;
  return OpenDemux(std::move(demux));
}

bool TAVIFile::OpenMemory(std::span<const uint8_t> image) {
  Close();
  auto demux = std::make_unique<Demux>();
  // The bytes are not copied: the image must stay in place until Close or the next open.
  demux->memory = image;
  return OpenDemux(std::move(demux));
}

void TAVIFile::Close() {
  demux_.reset();
  video_format_ = {};
  audio_format_ = kx::WaveFormat();
  width_ = height_ = 0;
}

bool TAVIFile::OpenDemux(std::unique_ptr<Demux> d) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return false;
  d->io =
      avio_alloc_context(buffer, kIoBufferBytes, 0, d.get(), &Demux::Read, nullptr, &Demux::Seek);
  if (d->io == nullptr) {
    // Until the I/O context exists nothing else owns the buffer; from then on the Demux destructor
    // frees it.
    av_free(buffer);
    return false;
  }
  d->format = avformat_alloc_context();
  if (d->format == nullptr) return false;
  d->format->pb = d->io;
  d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only the AVI reader, whatever the bytes look like.
  const AVInputFormat* avi = av_find_input_format("avi");
  // On failure avformat_open_input frees the context and sets the pointer to null, so the
  // destructor has nothing left to close.
  if (avi == nullptr || avformat_open_input(&d->format, nullptr, avi, nullptr) < 0) return false;
  for (unsigned i = 0; i < d->format->nb_streams; ++i) {
    const AVMediaType type = d->format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && d->video < 0) d->video = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && d->audio < 0) d->audio = static_cast<int>(i);
  }
  // Both streams are required; an AVI without sound is refused.
  if (d->video < 0 || d->audio < 0) return false;

  const AVCodecParameters& v = *d->format->streams[d->video]->codecpar;
  if (v.width < 1 || v.width > kMaxAviSide || v.height < 1 || v.height > kMaxAviSide) {
    return false;
  }
  const AVCodecParameters& a = *d->format->streams[d->audio]->codecpar;
  if (a.block_align < 1 || a.block_align > kMaxAviBlockAlign || a.sample_rate < 1 ||
      static_cast<uint32_t>(a.sample_rate) > kMaxAviAudioRateHz || a.ch_layout.nb_channels < 1 ||
      a.ch_layout.nb_channels > kMaxAviChannels) {
    return false;
  }
  d->packet = av_packet_alloc();
  if (d->packet == nullptr) return false;
  // Four bytes a pixel is the largest sample accepted, compressed or not: 1228800 bytes for 640 by
  // 480.
  d->max_video_bytes = static_cast<size_t>(v.width) * static_cast<size_t>(v.height) * 4;

  // All checks are behind us, so the object's fields change only for a file that opens.
  width_ = v.width;
  height_ = v.height;
  const auto bits = static_cast<uint32_t>(std::clamp(v.bits_per_coded_sample, 0, 64));
  // Bitmap rows are padded to 4 bytes: 101 pixels of 24 bits need 303 bytes and take 304.
  const uint32_t row_bytes = (static_cast<uint32_t>(v.width) * bits + 31) / 32 * 4;
  video_format_ = {};
  // Fields of a BITMAPINFOHEADER, least significant byte first; those not written stay zero.
  PutLe32(&video_format_[0], kBitmapHeaderBytes);
  PutLe32(&video_format_[4], static_cast<uint32_t>(v.width));
  PutLe32(&video_format_[8], static_cast<uint32_t>(v.height));
  PutLe16(&video_format_[12], 1);
  PutLe16(&video_format_[14], bits);
  PutLe32(&video_format_[16], v.codec_tag);
  PutLe32(&video_format_[20], row_bytes * static_cast<uint32_t>(v.height));

  // The AVI reader marks raw RGB stored bottom up (a positive height in the file); without
  // the mark the file stored it top down (a negative height, which this header cannot say).
  constexpr char kBottomUp[] = "BottomUp";
  // The mark sits at the very end of the extra data and is compared with its terminating zero,
  // hence sizeof and not the string length.
  const bool bottom_up = v.extradata_size >= static_cast<int>(sizeof kBottomUp) &&
                         std::memcmp(v.extradata + v.extradata_size - sizeof kBottomUp, kBottomUp,
                                     sizeof kBottomUp) == 0;
  // Only uncompressed samples have plain rows to reorder; compressed ones are handed out as
  // stored.
  d->flip_rows = v.codec_tag == 0 && (bits == 24 || bits == 32) && !bottom_up;
  d->row_bytes = row_bytes;
  d->rows = static_cast<size_t>(v.height);

  audio_format_.tag = static_cast<uint16_t>(a.codec_tag);
  audio_format_.channels = static_cast<uint16_t>(a.ch_layout.nb_channels);
  audio_format_.rate_hz = static_cast<uint32_t>(a.sample_rate);
  audio_format_.block_align = static_cast<uint16_t>(a.block_align);
  audio_format_.bytes_per_second = audio_format_.rate_hz * audio_format_.block_align;
  audio_format_.bits = static_cast<uint16_t>(std::clamp(a.bits_per_coded_sample, 0, 64));
  demux_ = std::move(d);
  return true;
}

bool TAVIFile::NextVideoTimeMs(int64_t* ms) {
  if (!demux_) return false;
  // A packet may belong to the audio stream, so several reads may be needed. The sample is only
  // looked at here, and ReadVideo removes it.
  while (demux_->video_queue.empty()) {
    if (!demux_->Pump()) break;
  }
  if (demux_->video_queue.empty()) return false;
  *ms = demux_->video_queue.front().ms;
  return true;
}

bool TAVIFile::ReadVideo(std::vector<uint8_t>* sample) {
  int64_t ms = 0;
  if (!NextVideoTimeMs(&ms)) return false;
  *sample = std::move(demux_->video_queue.front().bytes);
  demux_->video_queue.pop_front();
  // The bound applies to bytes still queued, so what leaves is subtracted; the minimum keeps the
  // unsigned count from wrapping.
  demux_->held -= std::min(demux_->held, sample->size());
  return true;
}

bool TAVIFile::ReadAudio(std::vector<uint8_t>* block, uint32_t* frames) {
  block->clear();
  *frames = 0;
  if (!demux_) return false;
  Demux& d = *demux_;
  const size_t align = audio_format_.block_align;
  const size_t want = kAviAudioBlockFrames * align;
  while (d.AudioHeld() < want) {
    if (!d.Pump()) break;
  }
  // Only whole frames go out. If 10 bytes remain at the end with 4-byte frames, 8 are returned as
  // 2 frames, and the last 2 are never handed out.
  const size_t take = std::min(want, d.AudioHeld()) / align * align;
  if (take == 0) return false;
  const auto first = d.audio_bytes.begin() + static_cast<std::ptrdiff_t>(d.audio_taken);
  block->assign(first, first + static_cast<std::ptrdiff_t>(take));
  d.audio_taken += take;
  d.held -= std::min(d.held, take);
  // What was handed out goes once it is as large as what is left.
  if (d.audio_taken >= d.AudioHeld()) {
    // Erasing on every call would shift the whole remainder each time; waiting this long means no
    // more bytes are moved than were handed out.
    d.audio_bytes.erase(d.audio_bytes.begin(),
                        d.audio_bytes.begin() + static_cast<std::ptrdiff_t>(d.audio_taken));
    d.audio_taken = 0;
  }
  *frames = static_cast<uint32_t>(take / align);
  return true;
}

bool TAVIFile::AudioLeft() {
  if (!demux_) return false;
  Demux& d = *demux_;
  // Reads ahead if it must, so the answer holds for the next ReadAudio: true means at least one
  // whole frame is there.
  while (d.AudioHeld() < audio_format_.block_align) {
    if (!d.Pump()) break;
  }
  return d.AudioHeld() >= audio_format_.block_align;
}

int64_t TAVIFile::AudioTimeMs(int64_t frames) const {
  // No file is open, so there is no rate to divide by. At 44100 Hz, 22050 frames give 500 ms.
  if (audio_format_.rate_hz == 0) return 0;
  return frames * 1000 / audio_format_.rate_hz;
}

bool TAVIFile::Rewind() {
  if (!demux_) return false;
  Demux& d = *demux_;
  // What was read ahead belongs to the old position and would otherwise come out before the first
  // sample.
  d.video_queue.clear();
  d.audio_bytes.clear();
  d.audio_taken = 0;
  d.held = 0;
  d.last_video_ms = -kFallbackFrameMs;
  if (av_seek_frame(d.format, d.video, 0, AVSEEK_FLAG_BACKWARD) < 0) {
    // After a failed seek the position is unknown, so the readers find both streams ended.
    d.ended = true;
    return false;
  }
  // Cleared so that Pump reads again even after the end had been reached.
  d.ended = false;
  return true;
}

}  // namespace brisvane
