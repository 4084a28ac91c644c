/*
 * Wraps the ffmpeg command line for tests that compare pictures with an outside reference. The
 * constructor makes a temporary folder, Run and Read work inside it, and the destructor deletes it
 * with its contents. Check valid() before running anything.
 */
#include "tests/engine/media/video/render/ffmpeg_files.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/support/run_command.h"

namespace morvelta::testing {

FfmpegFolder::FfmpegFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx_ffmpeg_XXXXXX").string();
  // mkdtemp writes the real name over the XXXXXX in place. On failure path_ stays empty, which
  // valid() reports.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

FfmpegFolder::~FfmpegFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool FfmpegFolder::HaveFfmpeg() {
  return kx::testing::RunShell("command -v ffmpeg >/dev/null 2>&1").exit_code == 0;
}

bool FfmpegFolder::Run(const std::string& arguments) const {
  const std::string command =
      "cd '" + path_.string() + "' && ffmpeg -nostdin -v error -y " + arguments + " 2>&1";
  return kx::testing::RunShell(command).exit_code == 0;
}

std::vector<uint8_t> FfmpegFolder::Read(const std::string& name) const {
  // A file that cannot be opened gives an empty vector, so callers should check the size.
  std::ifstream in(File(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t first, size_t step,
            size_t count) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  // A count of 0 means up to the end of the data.
  for (size_t i = first; i < a.size() && (count == 0 || n < count); i += step, ++n) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  // A difference of 1 in every sample gives a mean square of 1, about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

std::vector<uint8_t> ReverseLines(const std::vector<uint8_t>& picture, size_t line_bytes) {
  std::vector<uint8_t> out(picture.size());
  const size_t lines = picture.size() / line_bytes;
  for (size_t i = 0; i < lines; ++i) {
    std::copy_n(picture.begin() + (lines - 1 - i) * line_bytes, line_bytes,
                out.begin() + i * line_bytes);
  }
  return out;
}

}  // namespace morvelta::testing
