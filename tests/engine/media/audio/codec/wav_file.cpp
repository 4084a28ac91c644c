/*
 * Builds WAV files in memory, parses them back and moves bytes to and from disk. The two writers
 * append a fmt chunk, any extra chunk and the data chunk to one buffer, which Riff then wraps,
 * because the outer size is known only once the chunks are complete. ParseWav walks the same
 * layout chunk by chunk and checks each declared size before using it. Numbers are stored byte by
 * byte, low byte first, so the host's byte order doesn't matter.
 */
#include "tests/engine/media/audio/codec/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace morvelta::test {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// No bounds check here: the caller must know that at + 1 lies inside the span.
uint32_t Get16(std::span<const uint8_t> in, size_t at) { return in[at] | in[at + 1] << 8; }

uint32_t Get32(std::span<const uint8_t> in, size_t at) {
  return Get16(in, at) | Get16(in, at + 2) << 16;
}

// RIFF/WAVE around the given chunks (each already with its header and padding).
std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // The size counts what follows this field: 4 bytes of "WAVE" plus the chunks, which is the file
  // size less 8.
  Put32(out, static_cast<uint32_t>(4 + chunks.size()));
  PutTag(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

void PutDataChunk(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
  PutTag(out, "data");
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // Chunks start at even offsets. The pad byte is not counted in the size above, and ParseWav
  // skips it the same way.
  if (data.size() % 2 != 0) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> PcmWav(std::span<const int16_t> samples, uint32_t rate_hz) {
  std::vector<uint8_t> chunks;
  PutTag(chunks, "fmt ");
  Put32(chunks, 16);
  Put16(chunks, 1);  // PCM
  Put16(chunks, 1);
  Put32(chunks, rate_hz);
  Put32(chunks, rate_hz * 2);
  Put16(chunks, 2);
  Put16(chunks, 16);
  std::vector<uint8_t> data;
  for (int16_t sample : samples) Put16(data, static_cast<uint16_t>(sample));
  PutDataChunk(chunks, data);
  return Riff(chunks);
}

std::vector<uint8_t> GsmWav(std::span<const uint8_t> blocks) {
  std::vector<uint8_t> chunks;
  PutTag(chunks, "fmt ");
  // 16 common bytes, 2 for cbSize and the 2 it announces.
  Put32(chunks, 20);
  Put16(chunks, 0x0031);  // GSM 6.10
  Put16(chunks, 1);
  Put32(chunks, 8000);
  // 8000 / 320 = 25 blocks a second, 65 bytes each.
  Put32(chunks, 1625);
  Put16(chunks, 65);
  Put16(chunks, 0);
  Put16(chunks, 2);  // cbSize
  Put16(chunks, 320);
  PutTag(chunks, "fact");
  Put32(chunks, 4);
  // Whole blocks only: 130 bytes give 640 samples.
  Put32(chunks, static_cast<uint32_t>(blocks.size() / 65 * 320));
  PutDataChunk(chunks, blocks);
  return Riff(chunks);
}

std::optional<WavContents> ParseWav(std::span<const uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavContents wav;
  bool have_fmt = false;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string id(reinterpret_cast<const char*>(file.data() + at), 4);
    const size_t size = Get32(file, at + 4);
    const size_t body = at + 8;
    // The loop condition ensures body <= file.size(), so the subtraction cannot wrap, whereas body
    // + size compared directly might where size_t is 32 bits.
    if (size > file.size() - body) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      wav.format_tag = static_cast<uint16_t>(Get16(file, body));
      wav.channels = static_cast<uint16_t>(Get16(file, body + 2));
      wav.rate_hz = Get32(file, body + 4);
      wav.block_align = static_cast<uint16_t>(Get16(file, body + 12));
      have_fmt = true;
    } else if (id == "data") {
      wav.data.assign(file.begin() + static_cast<long>(body),
                      file.begin() + static_cast<long>(body + size));
      // Parsing ends at the first data chunk, so a fmt chunk behind it doesn't count.
      return have_fmt ? std::optional<WavContents>(std::move(wav)) : std::nullopt;
    }
    at = body + size + (size % 2);
  }
  return std::nullopt;
}

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file still gives an empty vector; nullopt means it could not be opened.
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace morvelta::test
