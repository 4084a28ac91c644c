/*
 * Writes the file header with a frame count of zero, appends frames behind their own small
 * headers, and finally seeks back to fill in the real count.
 */
#include "tests/platform/xcl/ivf_writer.h"

namespace kx::xcl::test {

namespace {
// The fields before the count take 4 + 2 + 2 + 4 + 2 + 2 + 4 + 4 = 24 bytes.
constexpr std::streamoff kFrameCountOffset = 24;
}  // namespace

IvfWriter::IvfWriter(const std::string& path, int width, int height, int fps)
    : file_(path, std::ios::binary | std::ios::trunc) {
  file_.write("DKIF", 4);
  Put16(0);   // version
  Put16(32);  // header bytes
  file_.write("VP80", 4);
  Put16(static_cast<unsigned>(width));
  Put16(static_cast<unsigned>(height));
  Put32(static_cast<std::uint32_t>(fps));  // time base denominator
  Put32(1);                                // numerator
  Put32(0);                                // frame count
  Put32(0);
}

IvfWriter::~IvfWriter() {
  if (!closed_) Close();
}

void IvfWriter::Add(std::span<const std::uint8_t> vp8_frame) {
  Put32(static_cast<std::uint32_t>(vp8_frame.size()));
  // The time stamp is the frame's index, counted in units of 1/fps second.
  Put32(frames_);  // time stamp, low half
  Put32(0);
  file_.write(reinterpret_cast<const char*>(vp8_frame.data()),
              static_cast<std::streamsize>(vp8_frame.size()));
  ++frames_;
}

bool IvfWriter::Close() {
  closed_ = true;
  file_.seekp(kFrameCountOffset);
  Put32(frames_);
  file_.close();
  // Stream errors stick, so this also reports a write that failed earlier in Add.
  return !file_.fail();
}

void IvfWriter::Put16(unsigned value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
  file_.write(bytes, 2);
}

void IvfWriter::Put32(std::uint32_t value) {
  // Low half first: 0x00010002 is written as 02 00 01 00.
  Put16(value & 0xFFFF);
  Put16(value >> 16);
}

}  // namespace kx::xcl::test
