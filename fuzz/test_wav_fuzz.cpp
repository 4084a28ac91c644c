// The "test.wav" header reader over any bytes: a header it takes must describe PCM the layer
// plays, with the length held to its bounds; a file it takes loads to exactly that length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "engine/media/audio/playback/test_sound.h"

namespace {

constexpr uint32_t kMinLength = 3840;
constexpr uint32_t kMaxLength = 524288;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<morvelta::TestWavHeader> header =
      morvelta::TestSound::ParseHeader(std::span<const uint8_t>(data, size));
  if (!header) return 0;
  if (!header->format.IsUsablePcm()) __builtin_trap();
  if (header->length < kMinLength || header->length > kMaxLength) __builtin_trap();

  // The whole input as a file: the sound is the header's length, the file's bytes then silence.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_test_wav." +
           std::to_string(getpid()) + ".wav";
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  const std::optional<morvelta::TestSound> sound = morvelta::TestSound::Load(path);
  std::remove(path.c_str());
  if (!sound || sound->data.size() != header->length || !(sound->format == header->format)) {
    __builtin_trap();
  }
  return 0;
}
