#pragma once

// TAVIFile: an AVI file read with libavformat: its first video stream and its first audio
// stream (both required), their formats, and their samples in order. Video sample n is packet
// n of the video stream, handed out as stored, except that uncompressed RGB stored top down
// (as FFmpeg writes it) is turned bottom up, as the header's positive height says; audio is cut
// into blocks of 800 sample frames.
// The time of a video sample is its presentation time; that of an audio position p is
// p / rate.
//
// Files are hostile: the file is read through the program's own I/O (no protocol, no other
// container), the formats are bounded (sides 1..1024, block align 1..16) and so is what it
// holds in memory (a video packet of at most width x height x 4 bytes, at most 32 MiB queued
// between the two streams). Past a bound the streams end, as at the file's end.
//
// Threads: one thread at a time (the player's thread while it plays).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/wave_format.h"

namespace brisvane {

// The video format: a 40-byte bitmap information header.
inline constexpr size_t kBitmapHeaderBytes = 40;
inline constexpr uint32_t kAviAudioBlockFrames = 800;
inline constexpr int kMaxAviSide = 1024;
inline constexpr uint16_t kMaxAviBlockAlign = 16;
inline constexpr size_t kMaxAviQueuedBytes = 32u << 20;

class TAVIFile {
 public:
  TAVIFile();
  ~TAVIFile();
  TAVIFile(const TAVIFile&) = delete;
  TAVIFile& operator=(const TAVIFile&) = delete;

  // Closes first. True when the file holds both streams in formats within the bounds.
  bool Open(const std::string& file_name);
  // The same over bytes in memory, which must outlive the open file.
  bool OpenMemory(std::span<const uint8_t> image);
  void Close();
  bool Opened() const { return demux_ != nullptr; }

  // {size 40, width, height (positive: bottom-up), 1 plane, bits per pixel, compression (the
  // codec tag, 0 for uncompressed RGB), image size, the rest 0}, little-endian.
  const std::array<uint8_t, kBitmapHeaderBytes>& VideoFormat() const { return video_format_; }
  // As the file states it (not necessarily PCM).
  const kx::WaveFormat& AudioFormat() const { return audio_format_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The time in ms of the next video sample; false once the video stream has ended.
  bool NextVideoTimeMs(int64_t* ms);
  // The next video sample; false once the video stream has ended.
  bool ReadVideo(std::vector<uint8_t>* sample);
  // Up to 800 sample frames from the current position (their count into *frames); false
  // once the audio stream has ended.
  bool ReadAudio(std::vector<uint8_t>* block, uint32_t* frames);
  // Whether a sample frame is left at the current audio position.
  bool AudioLeft();
  // The time in ms of audio position `frames`.
  int64_t AudioTimeMs(int64_t frames) const;
  // Both streams back to their start, nothing queued; false (the streams end) when the file
  // cannot go back.
  bool Rewind();

 private:
  struct Demux;

  bool OpenDemux(std::unique_ptr<Demux> demux);

  std::unique_ptr<Demux> demux_;
  std::array<uint8_t, kBitmapHeaderBytes> video_format_{};
  kx::WaveFormat audio_format_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace brisvane
