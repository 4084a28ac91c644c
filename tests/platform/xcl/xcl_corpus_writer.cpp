// Writes the seed corpus of fuzz/xcl_decompress_fuzz.cpp: real frames from the library in the
// fuzz target's input layout (pixel code byte, size byte, LE16-prefixed frames).
//   xcl_corpus_writer DIRECTORY
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xcl/xcl.h"
#include "tests/platform/xcl/synthetic_video.h"
#include "tests/platform/xcl/test_codec.h"

namespace {

using kx::xcl::test::SyntheticVideo;
using kx::xcl::test::TestCodec;

void Append(std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& frame) {
  input.push_back(static_cast<std::uint8_t>(frame.size() & 0xFF));
  input.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
  input.insert(input.end(), frame.begin(), frame.end());
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& input) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Size index 0 of the fuzz target: 176x144, with a low rate to keep the seeds small.
  SyntheticVideo video(176, 144, 1);
  TestCodec encoder;
  encoder.SetUpEncoder(176, 144, kx::xcl::test::kNeverKey);
  if (XCcodecInit(&encoder.ctx) != XC_OK || encoder.SetRate(30) != XC_OK) return 1;
  std::vector<std::vector<std::uint8_t>> frames(4);
  for (int i = 0; i < 4; ++i) {
    if (encoder.Compress(video.Frame(i), i == 3, frames[i]) != XC_OK) return 1;
  }
  bool ok = true;
  // Pixel codes 0..5 of the target's table: I420, YV12, RGB32, RGB24, YUY2, UYVY.
  for (std::uint8_t code = 0; code < 6; ++code) {
    std::vector<std::uint8_t> key = {code, 0};
    Append(key, frames[0]);
    ok &= Write(dir + "/key_code" + std::to_string(code), key);
  }
  std::vector<std::uint8_t> run = {0, 0};
  for (const auto& frame : frames) Append(run, frame);
  ok &= Write(dir + "/key_inter_inter_key", run);
  std::vector<std::uint8_t> orphan = {2, 0};
  Append(orphan, frames[1]);
  Append(orphan, frames[3]);
  ok &= Write(dir + "/inter_then_key", orphan);
  std::vector<std::uint8_t> wrong_size = {0, 1};
  Append(wrong_size, frames[0]);
  ok &= Write(dir + "/key_for_another_size", wrong_size);
  // A key frame cut to 144 bytes that declares 15792 x 15577 pixels: refused from its header.
  std::vector<std::uint8_t> huge(frames[0].begin(), frames[0].begin() + 144);
  kx::xcl::test::DeclarePictureSize(huge, 15792, 15577);
  std::vector<std::uint8_t> huge_input = {0, 0};
  Append(huge_input, huge);
  ok &= Write(dir + "/key_declaring_a_huge_picture", huge_input);
  return ok ? 0 : 1;
}
