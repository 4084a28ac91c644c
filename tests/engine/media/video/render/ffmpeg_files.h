#pragma once

// Pictures made by ffmpeg for the external checks: a private folder, running ffmpeg into it,
// reading the raw output back, and the PSNR of two pictures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvelta::testing {

class FfmpegFolder {
 public:
  FfmpegFolder();
  ~FfmpegFolder();
  FfmpegFolder(const FfmpegFolder&) = delete;
  FfmpegFolder& operator=(const FfmpegFolder&) = delete;

  static bool HaveFfmpeg();
  bool valid() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Runs "ffmpeg -v error -y <arguments>" in the folder; true when it succeeded.
  bool Run(const std::string& arguments) const;
  std::vector<uint8_t> Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// PSNR in dB over the bytes of `a` and `b` (equal sizes) taken `step` apart from `first`;
// 99 for equal bytes.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t first = 0,
            size_t step = 1, size_t count = 0);

// The lines of a picture in the other order.
std::vector<uint8_t> ReverseLines(const std::vector<uint8_t>& picture, size_t line_bytes);

}  // namespace morvelta::testing
