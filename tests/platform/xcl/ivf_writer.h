// Writes VP8 frames into an IVF file (the container ffmpeg and ffprobe read): a 32-byte file
// header, then a 12-byte header (size, 64-bit time stamp) before each frame. Little-endian.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace kx::xcl::test {

class IvfWriter {
 public:
  // The frame count in the file header is patched by Close.
  IvfWriter(const std::string& path, int width, int height, int fps);
  ~IvfWriter();

  bool ok() const { return static_cast<bool>(file_); }
  void Add(std::span<const std::uint8_t> vp8_frame);
  bool Close();

 private:
  void Put16(unsigned value);
  void Put32(std::uint32_t value);

  std::ofstream file_;
  std::uint32_t frames_ = 0;
  bool closed_ = false;
};

}  // namespace kx::xcl::test
