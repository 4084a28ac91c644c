// Feeds peer bytes to the GSM 6.10 and G.723.1 decoders. The first byte picks the output
// capacity, so that the cut at the caller's room is fuzzed too; every call must stay inside it,
// give whole frames only, and carry nothing into the next packet.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"

namespace {

constexpr uint8_t kCanary = 0x55;
constexpr size_t kSlack = 32;

void Check(morvelta::AcmConverter& decoder, const uint8_t* data, size_t size, size_t capacity,
           size_t frame_pcm_bytes) {
  std::vector<uint8_t> out(capacity + kSlack, kCanary);
  const int written = decoder.Convert(data, size, out.data(), capacity);
  if (written < 0) return;  // a refused packet
  if (static_cast<size_t>(written) > capacity || written % frame_pcm_bytes != 0) __builtin_trap();
  for (size_t i = capacity; i < out.size(); ++i) {
    if (out[i] != kCanary) __builtin_trap();
  }
  if (decoder.pending_bytes() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Opened once: state carried from input to input is part of what a long call does.
  static morvelta::GsmDecoder gsm;
  static morvelta::G7231Decoder g7231;
  static const bool opened = gsm.Open({}) == 0 && g7231.Open({}) == 0;
  if (!opened) __builtin_trap();
  if (size == 0) return 0;
  // 0 .. 255 x 512 bytes: from nothing to well past the player's 100,000 bytes.
  const size_t capacity = size_t{data[0]} * 512;
  Check(gsm, data + 1, size - 1, capacity, 640);
  Check(g7231, data + 1, size - 1, capacity, 480);
  return 0;
}
